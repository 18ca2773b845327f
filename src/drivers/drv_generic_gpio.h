// The generic GPIO layer: last known state of a display's general-purpose
// outputs and inputs, the gpo widget's draw function, LCD::GPO and LCD::GPI.
#pragma once
#include "widgets/widget.h"

extern int GPOS;  // number of outputs, set by the driver before drv_generic_gpio_init
extern int GPIS;  // number of inputs

/// Sets output num (from 0) and returns the state actually set; may be null.
extern int (*drv_generic_gpio_real_set)(const int num, const int val);
/// Reads input num (from 0); may be null (inputs then read 0).
extern int (*drv_generic_gpio_real_get)(const int num);

/// Clears all outputs, registers the gpo class and LCD::GPO/LCD::GPI; 0.
int drv_generic_gpio_init(const char *section, const char *driver);
/// Switches every output off through the hook; 0.
int drv_generic_gpio_clear();
/// Reads input num (from 0); -1 when out of range.
int drv_generic_gpio_get(const int num);
/// Draw function of the gpo class: sets output row to the expression's value if it changed.
int drv_generic_gpio_draw(WIDGET *W);
/// Switches every output off; 0.
int drv_generic_gpio_quit();
