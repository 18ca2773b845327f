// A GPIO chip at line level, as the kernel's GPIO character device presents one,
// with a character LCD module on some of its lines: names, consumers, directions
// and output levels of the lines, and the levels the module's pins see.
#pragma once
#include "sim/lcd.h"
#include "sim/wiring.h"
#include <cstdint>

enum { SIM_GPIO_LINES_MAX = 128,
       SIM_GPIO_NAME = 32 };

struct SIM_GPIO_LINE {
  char name[SIM_GPIO_NAME];
  char consumer[SIM_GPIO_NAME];  // empty while the line is free
  int used = 0;
  int output = 0;  // direction; an input reads the pin
  int value = 0;   // level driven while an output
};

struct SIM_GPIOCHIP {
  SIM_LCD *lcd = nullptr;
  SIM_WIRING w;  // line values are chip offsets
  char name[SIM_GPIO_NAME];
  char label[SIM_GPIO_NAME];
  int nlines = 0;
  SIM_GPIO_LINE line[SIM_GPIO_LINES_MAX];
  unsigned long updates = 0;     // times the lines changed together (one set-values or config call)
  unsigned long contention = 0;  // an output and the module drove the same data line differently
  int clashing = 0;
};

/// A chip of n lines named "GPIO<offset>", all free inputs, connected to a module by w.
void sim_gpio_init(SIM_GPIOCHIP *g, SIM_LCD *lcd, const SIM_WIRING *w, int nlines, const char *label);
/// Defaults of the daemon's GPIO wiring (the usual 40-pin header layout): RS GPIO25,
/// ENABLE GPIO24, D4-D7 on GPIO23, 17, 27, 22, in 8-bit mode D0-D3 on GPIO5, 6, 12, 13; RW GND.
SIM_WIRING sim_wiring_gpio(int bits);
/// Wire one signal (names as sim_wiring_set) to a line: "25", "GPIO25", "GND" or "NC".
int sim_wiring_set_gpio(SIM_WIRING *w, const char *signal, const char *line);
/// Carries the lines' current levels to the module (after outputs or directions changed).
void sim_gpio_update(SIM_GPIOCHIP *g);
/// Level of a line's pin now: an output's value, else what the module drives (released lines read high).
int sim_gpio_level(SIM_GPIOCHIP *g, int offset);
