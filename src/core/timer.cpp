/*
 * Runs callbacks at their due times from one growing array whose inactive slots are reused.
 * timer_add fills a slot, and timer_process makes two passes over the table: the first fires what
 * is due and reschedules or frees it, the second finds the earliest remaining timer and turns its
 * due time into a delay. One clock reading serves the whole call. Callbacks may add timers, so the
 * table can move while the first pass runs.
 */
#include "core/timer.h"
#include "core/hot.h"

#include <stdlib.h>

#include "core/clock.h"
#include "core/debug.h"
#include "core/pump.h"

static TIMER *Timers = nullptr;
static int nTimers = 0;

// Adding 1500 ms to 10 s 600000 us gives 11 s 1100000 us, which the carry turns into 12 s 100000
// us. One carry is enough, as both parts are below a second.
static void timer_inc(struct timeval *tv, int msec)
{
    tv->tv_sec += msec / 1000;
    tv->tv_usec += (suseconds_t)(msec % 1000) * 1000;
    if (tv->tv_usec > 999999) {
        tv->tv_sec++;
        tv->tv_usec -= 1000000;
    }
}

static bool not_later(const struct timeval *a, const struct timeval *b)
{
    if (a->tv_sec != b->tv_sec)
        return a->tv_sec < b->tv_sec;
    return a->tv_usec <= b->tv_usec;
}

static bool earlier(const struct timeval *a, const struct timeval *b)
{
    if (a->tv_sec != b->tv_sec)
        return a->tv_sec < b->tv_sec;
    return a->tv_usec < b->tv_usec;
}

int timer_add(void (*callback)(void *data), void *data, int interval, int one_shot)
{
    int i;
    for (i = 0; i < nTimers; i++)
        if (!Timers[i].active)
            break;

    if (i == nTimers) {
        TIMER *t = (TIMER *)realloc(Timers, (nTimers + 1) * sizeof(TIMER));
        if (t == nullptr) {
            // every widget lives on its timer; there is no sane way on without one
            message(0, "timer_add: out of memory");
            exit(1);
        }
        Timers = t;
        nTimers++;
    }

    struct timeval now;
    clock_now(&now);

    TIMER *t = &Timers[i];
    t->callback = callback;
    t->data = data;
    // A periodic timer keeps this time and is due at the next pass; only a one-shot waits out its
    // interval first.
    t->when = now;
    t->interval = interval;
    t->one_shot = one_shot;
    t->active = 1;

    if (one_shot)
        timer_inc(&t->when, interval);

    return 0;
}

HOT int timer_process(struct timespec *delay)
{
    struct timeval now;
    clock_now(&now);

    if (nTimers == 0) {
        message(0, "huh? not one single timer to process? dazed and confused...");
        return -1;
    }

    bool fired = false;
    for (int i = 0; i < nTimers; i++) {
        if (!Timers[i].active)
            continue;
        if (!not_later(&Timers[i].when, &now))
            continue;
        // what the last pass left queued goes out before this one runs (a callback may block)
        if (!fired)
            pump_flush();
        fired = true;
        if (Timers[i].callback)
            Timers[i].callback(Timers[i].data);
        // the callback may have added timers and moved the table
        TIMER *t = &Timers[i];
        if (t->one_shot) {
            // Freed only after the callback has returned, so a timer added by the callback cannot
            // land in this slot and be switched off here.
            t->active = 0;
        } else {
            // Counted from this pass and not from the old due time, so missed periods are dropped:
            // a 100 ms timer due at 10.00 s but served at 10.35 s is next due at 10.45 s.
            t->when = now;
            timer_inc(&t->when, t->interval);
        }
    }

    int next = -1;
    for (int i = 0; i < nTimers; i++) {
        if (!Timers[i].active)
            continue;
        if (next < 0 || earlier(&Timers[i].when, &Timers[next].when))
            next = i;
    }

    if (next < 0) {
        message(0, "huh? not one single timer left? dazed and confused...");
        return -1;
    }

    struct timeval diff;
    diff.tv_sec = Timers[next].when.tv_sec - now.tv_sec;
    diff.tv_usec = Timers[next].when.tv_usec - now.tv_usec;
    // Borrows a second: from 10.9 s to 11.1 s the raw difference is 1 s and -800000 us, which
    // becomes 0 s and 200000 us.
    if (diff.tv_usec < 0) {
        diff.tv_sec--;
        diff.tv_usec += 1000000;
    }
    delay->tv_sec = diff.tv_sec;
    delay->tv_nsec = diff.tv_usec * 1000;

    return 0;
}

void timer_exit()
{
    nTimers = 0;
    if (Timers != nullptr) {
        free(Timers);
        Timers = nullptr;
    }
}

int timer_slots(int *active)
{
    if (active) {
        *active = 0;
        for (int i = 0; i < nTimers; i++)
            if (Timers[i].active)
                (*active)++;
    }
    return nTimers;
}
