// Batteries and mains adapters of /sys/class/power_supply: battery::capacity (%),
// ::status, ::power (W), ::current (A), ::time (seconds to empty or full, or formatted)
// and ::ac, over all system batteries summed or one by name; cached 250 ms.
#pragma once

int plugin_init_battery();
void plugin_exit_battery();
