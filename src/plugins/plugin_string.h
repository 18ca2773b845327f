// The string plugin: strlen, strupper, strstr and substr.
#pragma once

int plugin_init_string();
void plugin_exit_string();
