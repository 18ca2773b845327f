// The HD44780 driver's GPIO bus: the display's signals wired straight to lines of
// a GPIO chip (the kernel's GPIO character device), 4 or 8 data lines, RW on a
// line for busy-flag reads or tied to ground for timed waits, a backlight line.
#pragma once
#include "drivers/drv_HD44780_bus.h"

extern const HD_BUS drv_HD_bus_gpio;
