// The clock for intervals: CLOCK_MONOTONIC as a timeval. Timers, sample ages,
// rates, delays and time-outs all read it; tests can install a fake clock.
#pragma once
#include <sys/time.h>

/// Current monotonic time (or the fake time while one is installed).
void clock_now(struct timeval *tv);
/// A deadline: the time ms milliseconds from now.
void clock_after(struct timeval *tv, long ms);
/// Non-zero once the clock has reached the deadline *tv.
int clock_reached(const struct timeval *tv);

/// Tests: install a fake clock that stands at *tv until moved; null restores the real clock.
void clock_fake(const struct timeval *tv);
/// Tests: move the fake clock forward by msec milliseconds (no effect on the real clock).
void clock_advance(long msec);
/// Tests: move the fake clock forward by usec microseconds.
void clock_advance_us(long usec);
/// Non-zero while a fake clock is installed: busy-waits then move it instead of spinning.
int clock_is_fake();
