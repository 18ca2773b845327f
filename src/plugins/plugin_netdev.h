// Network interface counters from /proc/net/dev: rates per second of any column
// (named from the file's own header), summed over interfaces matching a pattern.
#pragma once

int plugin_init_netdev();
void plugin_exit_netdev();
