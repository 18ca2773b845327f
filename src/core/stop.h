// The stop and restart signals as a flag anywhere can read: the main loop's handler
// records the signal here, so that a long exchange inside an evaluation can end early.
#pragma once
#include <signal.h>

/// 0 while running; the number of the last stop or restart signal received.
extern volatile sig_atomic_t got_signal;

/// True once SIGHUP, SIGINT, SIGQUIT or SIGTERM has arrived.
inline bool stop_requested()
{
    return got_signal != 0;
}
