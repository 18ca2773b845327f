// Kernel statistics from /proc/stat: raw counters and rates by key, CPU shares
// in percent and old-style per-disk I/O rates, over a 64-sample history.
#pragma once

int plugin_init_proc_stat();
void plugin_exit_proc_stat();
