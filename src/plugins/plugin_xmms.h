// XMMS status: xmms(key) gives a value of the status file that the player's
// information plugin writes (/tmp/xmms-info), re-read at most every 200 ms.
#pragma once

int plugin_init_xmms();
void plugin_exit_xmms();
