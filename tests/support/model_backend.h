// The in-process port backend for driver tests: ppdev, raw port I/O and i2c-dev
// calls reach the HD44780 model of sim/ on the fake clock, and a recorder keeps
// every transfer the controllers complete.
#pragma once
#include <string>
#include <vector>

#include "sim/recorder.h"
#include "support/model_port.h"

struct ModelSetup {
    int cols = 20, rows = 4, controllers = 1;
    std::vector<int> ccols, crows;  // per-controller sizes (else an even split)
    int bits = 8;                   // the daemon's default wiring for 8 or 4 bits
    int i2c = 0;                    // attach through the expander (I2C wiring) instead of the port
    int i2c_addr = 0x27;
    int plain_i2c = 0;                                       // the adapter takes plain I2C writes too (else SMBus only)
    unsigned i2c_rate = 100000;                              // the bus clock in Hz
    std::vector<std::pair<std::string, std::string>> wires;  // extra sim_wiring_set(signal, line)
    SIM_HD_CONFIG hd;
    std::string parport = "/dev/parport0";
    std::string i2cdev = "/dev/i2c-1";
};

struct ModelDisplay {
    MODEL_PORT port;
    SIM_RECORDER rec;
    ModelSetup setup;
    int open_fds = 0;
    std::vector<std::string> calls;  // open/close/ioperm/iopl, in order
    int unplugged = 0;               // errno every open and ioctl fails with while the display is away
    unsigned long refused = 0;       // ioctls refused while it was
};

/// Starts the fake clock at 1000 s, builds the model and installs it as the port backend.
ModelDisplay &model_install(const ModelSetup &setup);
/// The display goes away: every open and ioctl fails with err until model_replug.
void model_unplug(int err);
/// It comes back as a fresh module (controllers, port and latch as after power-on).
void model_replug();
/// Restores the normal backend and the real clock.
void model_remove();
ModelDisplay &model();

/// What the glass shows, row by row (character codes).
std::vector<std::string> model_rows();
/// Glyph of a user-defined character on controller c as 8 rows of 5 bits.
std::vector<unsigned char> model_glyph(int c, int code);
/// Instructions and data bytes the controllers completed since the last clear (any controller).
size_t model_count(int kind, int ctrl = -1);
std::string model_traffic();
void model_clear_traffic();
/// Current fake time in microseconds.
long long model_now_us();
