// Hardware monitoring chips of /sys/class/hwmon by name: hwmon::temp (°C), hwmon::fan
// (RPM), hwmon::in (V), hwmon::power (W), the limits hwmon::crit and hwmon::max, and
// hwmon::list for finding names. Values are cached for 250 ms.
#pragma once

int plugin_init_hwmon();
void plugin_exit_hwmon();
