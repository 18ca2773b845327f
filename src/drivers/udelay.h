// Busy-wait delays for the display buses, and the per-display timing settings
// (section <display>.Timing) that lengthen or shorten every pause of a driver.
#pragma once

/// Announces the delay method; the port layers call it when they open.
void udelay_init();
/// Busy-waits at least ns nanoseconds, rounded up to whole microseconds.
void ndelay(unsigned long ns);
/// Timing value to use (unit of defval): <section>.Timing.<name> scaled by <section>.Timing.fuzz percent.
unsigned long timing(const char *driver, const char *section, const char *name, int defval, const char *unit);
