// CPU frequency scaling of /sys/devices/system/cpu/cpuN/cpufreq: cpufreq::cur, ::min
// and ::max of a CPU in MHz and cpufreq::governor, cached 250 ms.
#pragma once

int plugin_init_cpufreq();
void plugin_exit_cpufreq();
