// Power status from the old APM interface /proc/apm: apm(key) gives one of its
// nine fields as the file writes it, re-read at most every 10 ms.
#pragma once

int plugin_init_apm();
void plugin_exit_apm();
