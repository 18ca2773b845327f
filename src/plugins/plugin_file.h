// One line of any text file: file::readline(name, n) gives line n (from 1),
// without its line end and cut to 79 characters.
#pragma once

int plugin_init_file();
void plugin_exit_file();
