// The plugin registry: starts and stops every plugin in one fixed order.
#pragma once

int plugin_init();
void plugin_exit();
