// The driver table: every display driver built into the executable, and the entry
// points start-up and shutdown use to reach the chosen one.
#pragma once
#include "drivers/drv.h"

extern char *output;  // -o output file name (no driver reads it)

int drv_list();
/// 1 when a driver of that name is built in, else 0.
int drv_exists(const char *driver);
int drv_init(const char *section, const char *driver, const int quiet);
int drv_quit(const int quiet);
