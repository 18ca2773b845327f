#include "core/clock.h"

#include <time.h>

static bool fake_on = false;
static struct timeval fake_now;

void clock_now(struct timeval *tv)
{
    if (fake_on) {
        *tv = fake_now;
        return;
    }
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    tv->tv_sec = ts.tv_sec;
    tv->tv_usec = ts.tv_nsec / 1000;
}

void clock_fake(const struct timeval *tv)
{
    fake_on = tv != nullptr;
    if (tv)
        fake_now = *tv;
}

void clock_advance_us(long usec)
{
    long long t = (long long)fake_now.tv_sec * 1000000 + fake_now.tv_usec + usec;
    fake_now.tv_sec = t / 1000000;
    fake_now.tv_usec = t % 1000000;
}

void clock_advance(long msec)
{
    clock_advance_us(msec * 1000);
}

int clock_is_fake()
{
    return fake_on;
}
