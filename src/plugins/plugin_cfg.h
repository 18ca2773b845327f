// The cfg plugin: the cfg() function, which reads a configuration value, and the
// Variables section, evaluated into expression variables at start-up.
#pragma once

int plugin_init_cfg();
void plugin_exit_cfg();
