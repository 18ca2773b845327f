// System uptime from /proc/uptime: uptime() in seconds, or uptime(format) rendered
// by struptime; re-read at most every 100 ms.
#pragma once

int plugin_init_uptime();
void plugin_exit_uptime();

/// Renders uptime seconds with %s %m %h %d (totals, days) and %S %M %H (two digits);
/// %% is one percent sign. Static buffer of 255 characters, overwritten by the next call.
char *struptime(unsigned int uptime, const char *format);
