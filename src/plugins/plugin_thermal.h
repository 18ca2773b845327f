// Thermal zones of /sys/class/thermal by type ("cpu-thermal", "x86_pkg_temp", "acpitz")
// or number: thermal::temp(zone) and thermal::trip(zone, trip) in °C, cached 250 ms.
#pragma once

int plugin_init_thermal();
void plugin_exit_thermal();
