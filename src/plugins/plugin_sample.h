// The sample plugin: small functions that show each form of the calling
// convention (no argument, one, two, any number).
#pragma once

int plugin_init_sample();
void plugin_exit_sample();
