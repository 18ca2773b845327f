// SETI@home progress: seti(key) gives a value of the client's state file
// (state.sah in the directory "Plugin:Seti.Directory"), re-read at most every 100 ms.
#pragma once

int plugin_init_seti();
void plugin_exit_seti();
