// Processor description from /proc/cpuinfo: cpuinfo(name) gives a line's value,
// re-read at most once a second.
#pragma once

int plugin_init_cpuinfo();
void plugin_exit_cpuinfo();
