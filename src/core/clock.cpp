/*
 * Serves one time source to every interval: the system's monotonic clock or a stored time that
 * moves only when told. Deadlines are made and tested through clock_now, so they follow whichever
 * is active.
 */
#include "core/clock.h"
#include "core/hot.h"

#include <time.h>

static bool FakeOn = false;
static struct timeval FakeNow;

HOT void clock_now(struct timeval *tv)
{
    if (FakeOn) {
        *tv = FakeNow;
        return;
    }
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    tv->tv_sec = ts.tv_sec;
    tv->tv_usec = ts.tv_nsec / 1000;
}

void clock_after(struct timeval *tv, long ms)
{
    clock_now(tv);
    // Microseconds past a full second carry over: 900000 plus 250 ms is 1150000, giving one second
    // and 150000.
    long long us = (long long)tv->tv_usec + (long long)ms * 1000;
    tv->tv_sec += (time_t)(us / 1000000);
    tv->tv_usec = (suseconds_t)(us % 1000000);
}

int clock_reached(const struct timeval *tv)
{
    struct timeval now;
    clock_now(&now);
    return now.tv_sec > tv->tv_sec || (now.tv_sec == tv->tv_sec && now.tv_usec >= tv->tv_usec);
}

void clock_fake(const struct timeval *tv)
{
    FakeOn = tv != nullptr;
    if (tv)
        FakeNow = *tv;
}

void clock_advance_us(long usec)
{
    long long t = (long long)FakeNow.tv_sec * 1000000 + FakeNow.tv_usec + usec;
    FakeNow.tv_sec = t / 1000000;
    FakeNow.tv_usec = t % 1000000;
}

void clock_advance(long msec)
{
    clock_advance_us(msec * 1000);
}

int clock_is_fake()
{
    return FakeOn;
}
