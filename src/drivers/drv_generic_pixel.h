// The generic pixel layer for graphic displays: a framebuffer of pixels under the
// text layer. Text runs the text layer sends are drawn in character cells of XRES x
// YRES pixels from the A00 font; bars are drawn pixel-exact and icons from their
// bitmaps, so neither needs user-defined characters. Every change is handed to the
// driver as a pixel rectangle, and the driver sends what its controller lacks.
#pragma once
#include "widgets/widget.h"

/// Shows the framebuffer's rectangle at x, y of width w and height h pixels.
extern void (*drv_generic_pixel_real_blit)(const int x, const int y, const int w, const int h);

/// Allocates a dark framebuffer of width x height pixels; 0 or -1.
int drv_generic_pixel_init(const char *section, const char *driver, const int width, const int height);
/// 1 for a lit pixel, 0 for a dark one or one outside the framebuffer.
int drv_generic_pixel_get(const int x, const int y);
/// The page bytes of columns x .. x + n - 1 of the 8 pixel rows from y on: bit k of out[i]
/// is the pixel at x + i, y + k. Pixels outside the framebuffer read dark.
void drv_generic_pixel_page(const int x, const int y, const int n, unsigned char *out);
/// Darkens every pixel and shows the whole framebuffer.
void drv_generic_pixel_clear();
/// Text layer write hook: len characters at display row, col drawn in their cells.
void drv_generic_pixel_write(const int row, const int col, const char *data, const int len);
/// Draw function of the bar class.
int drv_generic_pixel_bar_draw(WIDGET *W);
/// Draw function of the icon class.
int drv_generic_pixel_icon_draw(WIDGET *W);
/// Frees the framebuffer; 0.
int drv_generic_pixel_quit();
