// Output that waits on a device's own clock (a display controller's execution time
// between two bytes) hands the wait to the main loop: the loop runs the pump after the
// timers and sleeps no longer than it asks, where the driver would otherwise spin.
#pragma once
#include <time.h>

/// Installs the pump (nulls remove it). pump sends what is due and returns the
/// nanoseconds until it has more to send, or -1 when nothing is left; flush sends
/// everything at once.
void pump_set(long (*pump)(), void (*flush)());
/// The main loop runs the pump from now on (1) or no more (0); until then output
/// goes out at once.
void pump_attach(int on);
/// Non-zero while the main loop runs the pump: drivers may queue.
int pump_attached();
/// Runs the pump; *delay becomes the pump's wait where that is shorter.
void pump_run(struct timespec *delay);
/// Sends everything still queued: the timers call it before a pass, so that a pass
/// whose work blocks (a silent network peer) never holds back what the last one drew.
void pump_flush();
