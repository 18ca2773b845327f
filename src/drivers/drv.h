// The driver table, the entry points start-up uses, and the display geometry
// shared by every display layer.
#pragma once

typedef struct DRIVER {
    const char *name;
    int (*list)();
    int (*init)(const char *section, const int quiet);
    int (*quit)(const int quiet);
} DRIVER;

extern int DROWS, DCOLS;  // physical display size in characters
extern int XRES, YRES;    // pixels of one character cell
extern int LROWS, LCOLS;  // layout framebuffer size
extern char *output;      // -o output file name (no driver reads it)

int drv_list();
int drv_init(const char *section, const char *driver, const int quiet);
int drv_quit(const int quiet);
