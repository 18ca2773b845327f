/*
 * Runs the HD44780 driver against a display model on fake time. The constructor loads the
 * configuration, installs the model and starts the driver; the destructor tears down in reverse,
 * and skips the driver if it never started.
 */
#include "support/hd_session.h"

#include <time.h>

#include "core/clock.h"
#include "core/timer.h"
#include "drivers/drv_HD44780.h"
#include "drivers/drv_generic_parport.h"
#include "expr/evaluator.h"
#include "widgets/layout.h"

HdSession::HdSession(const std::string &config, const ModelSetup &setup, int quiet)
{
    cf = std::make_unique<ConfigFile>(config);
    model_install(setup);
    if (cf->status() != 0)
        return;
    status_ = drv_HD_init("Display:LCD", quiet);
    started_ = status_ == 0;
}

HdSession::~HdSession()
{
    if (started_)
        quit(1);
    timer_exit();
    DeleteFunctions();
    DeleteVariables();
    model_remove();
    cf.reset();
}

int HdSession::layout(const char *name)
{
    return layout_init(name);
}

void HdSession::run(long ms)
{
    long long end = model_now_us() + ms * 1000;
    // The guard ends the loop should timers keep asking for no wait, which would leave the clock
    // standing.
    for (int guard = 0; guard < 1000000 && model_now_us() < end; guard++) {
        struct timespec d;
        if (timer_process(&d) < 0)
            break;
        long long step = (long long)d.tv_sec * 1000000 + d.tv_nsec / 1000;
        long long left = end - model_now_us();
        // With 30 ms left and the next timer due in 50, time moves by 30.
        if (step > left)
            step = left;
        if (step > 0)
            clock_advance_us((long)step);
    }
}

int HdSession::quit(int quiet)
{
    if (!started_)
        return 0;
    // Cleared first, so the destructor does not quit the driver again.
    started_ = 0;
    return drv_HD_quit(quiet);
}
