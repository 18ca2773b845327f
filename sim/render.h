// What the simulated module looks like: the glass as 5x8 pixels per character
// (ROM font or user glyphs), the backlight and the GPO LEDs; drawn for a terminal
// with Unicode quadrant blocks, as RGB pixels for a screenshot, or as a text dump.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

#include "sim/server.h"

struct SIM_VIEW {
  int cols = 0, rows = 0;
  std::vector<uint8_t> px;  // (rows * 8) lines of (cols * 5) pixels: 1 lit
  int backlight = -1;       // -1 not wired (always lit), 0 off, 1 on
  int gpo_wired = 0;
  uint8_t gpo = 0;
  int pw = 0, ph = 0;  // a pixel panel (OLED): px is ph lines of pw pixels, no cells
  int contrast = 255;  // its contrast register
};

/// The current picture of the device's module.
void sim_view(const SIM_DEVICE *d, SIM_VIEW *v);
bool sim_view_same(const SIM_VIEW *a, const SIM_VIEW *b);
/// The screen for a terminal: cursor home, glass, LEDs, then the status line.
std::string sim_render_ansi(const SIM_VIEW *v, const std::string &title, const std::string &status);
/// RGB pixels, scale device pixels per LCD pixel (at least 2).
void sim_render_rgb(const SIM_VIEW *v, int scale, int *w, int *h, std::vector<uint8_t> *rgb);
/// Text dump: a header with bus, backlight and GPOs, then the module's own dump.
std::string sim_render_dump(const SIM_DEVICE *d, int clients);
