// The record every display driver fills in for the driver table, and the display
// geometry a display layer installs as the driver starts it.
#pragma once
#include "core/geometry.h"

typedef struct DRIVER {
    const char *name;
    int (*list)();
    int (*init)(const char *section, const int quiet);
    int (*quit)(const int quiet);
} DRIVER;
