// How the simulated OLED looks: its pixels as seen upright, lit in the panel's colour at
// the brightness its contrast gives; in a terminal two pixel rows per character cell with
// half blocks, as RGB pixels for a screenshot, or as a text dump.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

#include "sim/oled.h"
#include "sim/render.h"

/// The panel's picture.
void sim_oled_view(const SIM_OLED *o, SIM_VIEW *v);
/// The screen for a terminal: cursor home, title, panel, status line.
std::string sim_oled_render_ansi(const SIM_VIEW *v, const std::string &title, const std::string &status);
/// RGB pixels, scale device pixels per panel pixel.
void sim_oled_render_rgb(const SIM_VIEW *v, int scale, int *w, int *h, std::vector<uint8_t> *rgb);
/// Text dump: a header with bus and clients, then the model's own dump.
std::string sim_oled_render_dump(const SIM_OLED *o, int clients);
