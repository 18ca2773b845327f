// The daemon's spine, split from the entry point so tests can drive it: the
// signal handler, the main loop over the timer table, the end of a failed start-up,
// detaching and the interactive evaluator (start and stop are the subsystem table's).
// Like velmora.cpp it calls into every subsystem, which is why both sit on top, in daemon/.
#pragma once
#include <stdio.h>

#include "core/stop.h"

/// Installs the handler for SIGHUP, SIGINT, SIGQUIT and SIGTERM, then unblocks them; it only
/// records the signal, and a blocking system call it interrupts returns EINTR.
void mainloop_signals();
/// Blocks the four signals; the mask survives execv, so a restart is never ended by one.
void mainloop_block_signals();
/// In an image started by a restart (the four signals arrive blocked): installs the handler now.
void mainloop_signals_after_restart();
/// Ends a failed start-up with status 1, after stopping the subsystems started so far (the
/// plugins' workers among them).
[[noreturn]] void mainloop_abort();
/// Fires timers and sleeps until a signal arrives or no timer is left; returns got_signal
/// (0 when the timer table ended the loop).
int mainloop_run();
/// Detaches from the terminal and takes the PID file; exits on any failure, and in the parents.
/// The process that started it waits until mainloop_ready (or the daemon's end) and exits
/// 0 or 1 after printing the daemon's level-0 messages on its terminal.
void daemonize(const char *pidfile);
/// Tells the process that started a detached daemon that the display runs; once, then a no-op.
void mainloop_ready();
/// Reads expressions from in, one per line, and prints their values to out until end of input.
void interactive_mode(FILE *in, FILE *out);
