// Pressure stall information of /proc/pressure: pressure::cpu('some', 10) and the same
// for memory and io, the avg10, avg60 and avg300 shares in percent and the total stall
// time in microseconds; re-read at most every 10 ms.
#pragma once

int plugin_init_pressure();
void plugin_exit_pressure();
