// HOT marks the code that runs on every pass of the main loop: the compiler places it
// together at the front of the code, so that the few pages the daemon keeps mapped
// after start-up (core/footprint) hold little else. Code that only runs at start-up,
// on a change of configuration or on an error stays unmarked.
#pragma once

#define HOT [[gnu::hot]]
