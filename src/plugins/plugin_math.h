// The math plugin: numeric functions of the expression language and the
// variables Pi and e.
#pragma once

int plugin_init_math();
void plugin_exit_math();
