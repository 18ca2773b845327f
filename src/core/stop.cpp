/*
 * Defines the flag with a type that a signal handler may write.
 */
#include "core/stop.h"

volatile sig_atomic_t got_signal = 0;
