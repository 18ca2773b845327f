// The system's name through uname: uname(field) for sysname, nodename, release,
// version, machine and domainname.
#pragma once

int plugin_init_uname();
void plugin_exit_uname();
