// Disk counters from /proc/diskstats: rates per second of a named column, summed
// over devices matching a pattern.
#pragma once

int plugin_init_diskstats();
void plugin_exit_diskstats();
