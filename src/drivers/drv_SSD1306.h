// The graphic OLED driver: SSD1306 and SH1106 controllers of 128x64 or 128x32 pixels on
// an I2C bus. Text, bars and icons go through the pixel layer in 6x8 character cells;
// only the 8-pixel pages and column spans that differ from the controller's RAM are sent.
#pragma once
#include "drivers/drv.h"

extern DRIVER drv_SSD1306;

int drv_SSD1306_list();
int drv_SSD1306_init(const char *section, const int quiet);
int drv_SSD1306_quit(const int quiet);
/// Pixel layer hook: sends the pages and column spans of the rectangle that changed.
void drv_SSD1306_blit(const int x, const int y, const int w, const int h);
/// Contrast 0..255 (clamped); the level set.
int drv_SSD1306_contrast(int level);
/// Display on (1) or off (0), clamped; the state set.
int drv_SSD1306_display(int on);
