#include "core/clock.h"

#include <time.h>

static bool FakeOn = false;
static struct timeval FakeNow;

void clock_now(struct timeval *tv)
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
