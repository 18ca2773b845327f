/*
 * Holds one pump and one flush callback, and shortens the main loop's sleep to the pump's next due
 * time.
 */
#include "core/pump.h"

#include "core/hot.h"

static long (*Pump)() = nullptr;
static void (*Flush)() = nullptr;
static int Attached = 0;

void pump_set(long (*pump)(), void (*flush)())
{
    Pump = pump;
    Flush = flush;
}

void pump_attach(int on)
{
    Attached = on;
}

int pump_attached()
{
    return Attached && Pump != nullptr;
}

HOT void pump_run(struct timespec *delay)
{
    if (Pump == nullptr)
        return;
    long ns = Pump();
    if (ns < 0)
        return;
    long long wait = (long long)delay->tv_sec * 1000000000LL + delay->tv_nsec;
    // With a delay of 0.5 s, an answer of 2000000 ns gives 0 s and 2000000 ns; a longer answer
    // changes nothing.
    if (ns < wait) {
        delay->tv_sec = ns / 1000000000L;
        delay->tv_nsec = ns % 1000000000L;
    }
}

HOT void pump_flush()
{
    if (Flush != nullptr)
        Flush();
}
