#include "drivers/udelay.h"
#include "core/hot.h"

#include <stdio.h>
#include <sys/time.h>
#include <time.h>

#include <climits>

#include "config/cfg.h"
#include "core/clock.h"
#include "core/debug.h"

static inline void cpu_relax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__) || defined(__arm__)
    __asm__ __volatile__("yield");
#endif
}

void udelay_init()
{
    // the waits spin on the interval clock (core/clock), which is the monotonic one
    struct timespec res = {0, 0};
    clock_getres(CLOCK_MONOTONIC, &res);
    message(1, "udelay: delays use CLOCK_MONOTONIC, resolution %ld ns", (long)res.tv_sec * 1000000000L + res.tv_nsec);
}

HOT void ndelay(unsigned long ns)
{
    unsigned long us = (ns + 999) / 1000;
    struct timeval now, end;
    clock_now(&now);
    end.tv_sec = now.tv_sec + (time_t)(us / 1000000);
    end.tv_usec = now.tv_usec + (suseconds_t)(us % 1000000);
    if (end.tv_usec >= 1000000) {
        end.tv_sec += 1;
        end.tv_usec -= 1000000;
    }

    // Under a fake clock nothing would ever move it: the wait moves it instead,
    // so whatever watches the bus sees exactly timed operations.
    if (clock_is_fake()) {
        clock_advance_us((long)us);
        return;
    }

    do {
        cpu_relax();
        clock_now(&now);
    } while (now.tv_sec < end.tv_sec || (now.tv_sec == end.tv_sec && now.tv_usec < end.tv_usec));
}

unsigned long timing(const char *driver, const char *section, const char *name, int defval, const char *unit)
{
    char sect[256];
    snprintf(sect, sizeof(sect), "%s.Timing", section);

    int fuzz, value;
    cfg_number(sect, "fuzz", 100, 1, -1, &fuzz);
    cfg_number(sect, name, defval, 0, -1, &value);

    // Scaled in 64 bits so a large setting saturates instead of wrapping negative.
    long long scaled = (long long)fuzz * value / 100;
    int result = scaled > INT_MAX ? INT_MAX : (int)scaled;

    if (result == defval)
        message(1, "%s: timing: %6s = %5d %s (default)", driver, name, defval, unit);
    else if (fuzz == 100)
        message(1, "%s: timing: %6s = %5d %s (default %d %s)", driver, name, result, unit, defval, unit);
    else
        message(1, "%s: timing: %6s = %5d %s (default %d %s, fuzz %d)", driver, name, result, unit, defval, unit, fuzz);
    return (unsigned long)result;
}
