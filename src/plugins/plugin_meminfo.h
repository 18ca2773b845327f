// Memory figures from /proc/meminfo: meminfo(name) gives a line's size in kB,
// re-read at most every 10 ms.
#pragma once

int plugin_init_meminfo();
void plugin_exit_meminfo();
