// The timer table: all periodic and delayed work of the daemon. The main loop
// calls timer_process, which fires what is due and says how long to sleep.
#pragma once
#include <sys/time.h>
#include <time.h>

typedef struct TIMER {
    void (*callback)(void *data);
    void *data;
    struct timeval when;  // next due time, on the monotonic clock
    int interval;         // milliseconds
    int one_shot;
    int active;
} TIMER;

/// Adds a periodic (due at once) or one-shot (due after interval ms) timer; always 0.
int timer_add(void (*callback)(void *data), void *data, int interval, int one_shot);
/// Fires every due timer; 0 and *delay set, or -1 when the main loop must stop.
int timer_process(struct timespec *delay);
/// Frees the table.
void timer_exit();
/// Tests: the table's length (free slots included); *active, if given, gets the active count.
int timer_slots(int *active);
