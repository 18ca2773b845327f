// File-system figures through statfs: statfs(path, field) for the type, block
// size, block and inode counts and the longest file name.
#pragma once

int plugin_init_statfs();
void plugin_exit_statfs();
