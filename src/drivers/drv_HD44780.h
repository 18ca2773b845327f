// The HD44780 character display driver: five models, the parallel-port and I2C
// bus back-ends, one to four controllers, the text layer's write and glyph hooks,
// the GPO latch, brightness, backlight and the LCM-162 keypad poll; a display that
// goes away is reopened every few seconds and gets its whole screen back.
#pragma once
#include "drivers/drv.h"

extern DRIVER drv_HD44780;

int drv_HD_list();
int drv_HD_init(const char *section, const int quiet);
int drv_HD_quit(const int quiet);
/// Text layer hook: len characters at display row, col.
void drv_HD_write(const int row, const int col, const char *data, const int len);
/// Text layer hook: glyph of character code ascii (0..7) from 8 rows of 5 bits.
void drv_HD_defchar(const int ascii, const unsigned char *matrix);
/// Brightness 0..3 (clamped); the level set, or -1 without the feature.
int drv_HD_brightness(int level);
/// Backlight 0 or 1 (clamped); the level set, or -1 without the feature.
int drv_HD_backlight(int level);
/// GPIO layer hook: output num (0..7) of the parallel-port latch; the state set, 0 or 1.
int drv_HD_GPO(const int num, const int val);
/// Timer callback: polls the LCM-162 keypad on the status lines.
void drv_HD_LCM162_timer(void *notused);
