// The time plugin: the current calendar time and strftime formatting.
#pragma once

int plugin_init_time();
void plugin_exit_time();
