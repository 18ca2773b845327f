// Runs the HD44780 driver in-process against the model: writes the
// configuration, installs the model backend, starts the driver and, for layout
// tests, drives the timer table on the fake clock like the main loop does.
#pragma once
#include <memory>
#include <string>

#include "support/config_file.h"
#include "support/model_backend.h"

struct HdSession {
    /// Loads config, installs a model built from setup, calls drv_HD_init("Display:LCD", quiet).
    HdSession(const std::string &config, const ModelSetup &setup, int quiet = 1);
    /// Quits the driver if it started (quietly), then frees timers, functions, variables and the model.
    ~HdSession();
    HdSession(const HdSession &) = delete;
    HdSession &operator=(const HdSession &) = delete;

    /// drv_HD_init's result.
    int status() const { return status_; }
    /// Builds Layout:<name>; layout_init's result.
    int layout(const char *name);
    /// Runs the timer table for ms milliseconds of fake time.
    void run(long ms);
    /// Shuts the driver down now (drv_HD_quit's result).
    int quit(int quiet = 1);

    std::unique_ptr<ConfigFile> cf;

private:
    int status_ = -1;
    int started_ = 0;
};
