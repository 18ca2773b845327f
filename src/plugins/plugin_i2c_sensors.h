// Hardware sensors: i2c_sensors(name) reads one value of a monitoring chip from the
// lm-sensors files in sysfs (one value per file) or procfs (several per file); the
// chip's directory is configured ("i2c_sensors-path") or found at the first call.
#pragma once

int plugin_init_i2c_sensors();
void plugin_exit_i2c_sensors();
