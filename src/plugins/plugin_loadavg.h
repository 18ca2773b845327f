// Load averages from /proc/loadavg: loadavg(1), loadavg(2), loadavg(3) for the
// last 1, 5 and 15 minutes, re-read at most every 10 ms.
#pragma once

int plugin_init_loadavg();
void plugin_exit_loadavg();
