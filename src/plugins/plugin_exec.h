// exec(command, delay): the latest output of a shell command, run again and again by
// a worker process, so that a slow command never holds up the display.
#pragma once

int plugin_init_exec();
void plugin_exit_exec();
