/*
 * Starts the display at 4 rows of 20 cells, layout empty.
 */
#include "core/geometry.h"

int DROWS = 4, DCOLS = 20;
int XRES = 6, YRES = 8;
int LROWS = 0, LCOLS = 0;
