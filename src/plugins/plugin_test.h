// The test plugin: generators that make a widget move without real data
// (test::onoff and test::bar).
#pragma once

int plugin_init_test();
void plugin_exit_test();
