/*
 * Fills a SIM_VIEW from a panel and draws such a view as terminal text or RGB bytes. Both drawing
 * functions take their colour from lit_rgb and their pixels from lit_at, which adds the dark
 * border, so the view holds only the panel's own pixels. The text dump skips the view and reads
 * the panel itself.
 */
#include "sim/oled_render.h"

#include <stdio.h>

static const int MARGIN = 2;  // dark glass around the pixels

// Lit colour (a white panel) at the brightness of its contrast: never fully dark while on.
static void lit_rgb(int contrast, uint8_t out[3]) {
  // Maps contrast 0..255 to 64..255: 0 gives 64, 127 gives 64 + 95 = 159, 255 gives 255.
  int level = 64 + contrast * 191 / 255;
  out[0] = (uint8_t)(level * 230 / 255);
  out[1] = (uint8_t)(level * 240 / 255);
  out[2] = (uint8_t)level;
}

static int lit_at(const SIM_VIEW *v, int x, int y) {
  x -= MARGIN;
  y -= MARGIN;
  if (x < 0 || y < 0 || x >= v->pw || y >= v->ph) return 0;
  return v->px[(size_t)y * (size_t)v->pw + (size_t)x];
}

void sim_oled_view(const SIM_OLED *o, SIM_VIEW *v) {
  // A non-zero pw also marks the view as an OLED one: sim_render_ansi and sim_render_rgb branch on
  // it.
  v->pw = o->width;
  v->ph = o->height;
  v->cols = o->width / 6;
  v->rows = o->height / 8;
  v->px = sim_oled_pixels(o);
  v->contrast = o->contrast;
  v->backlight = -1;
  v->gpo_wired = 0;
  v->gpo = 0;
}

std::string sim_oled_render_ansi(const SIM_VIEW *v, const std::string &title, const std::string &status) {
  uint8_t c[3];
  lit_rgb(v->contrast, c);
  char esc[64];
  std::string s = "\x1b[H\x1b[0m ";
  s += title;
  s += "\x1b[K\r\n";
  snprintf(esc, sizeof esc, "\x1b[38;2;%d;%d;%dm\x1b[48;2;8;8;12m", c[0], c[1], c[2]);
  int w = v->pw + 2 * MARGIN, h = v->ph + 2 * MARGIN;
  for (int y = 0; y < h; y += 2) {
    s += ' ';
    s += esc;
    for (int x = 0; x < w; x++) {
      // One character shows rows y and y + 1; with an odd height the last y + 1 lies below the
      // frame and lit_at returns 0.
      int top = lit_at(v, x, y), bottom = lit_at(v, x, y + 1);
      s += top && bottom ? "\u2588" : top  ? "\u2580"
                                  : bottom ? "\u2584"
                                           : " ";
    }
    s += "\x1b[0m\x1b[K\r\n";
  }
  s += " ";
  s += status;
  s += "\x1b[K\r\n\x1b[J";
  return s;
}

void sim_oled_render_rgb(const SIM_VIEW *v, int scale, int *w, int *h, std::vector<uint8_t> *rgb) {
  uint8_t lit[3];
  lit_rgb(v->contrast, lit);
  static const uint8_t dark[3] = {8, 8, 12}, off[3] = {20, 20, 26};
  *w = (v->pw + 2 * MARGIN) * scale;
  *h = (v->ph + 2 * MARGIN) * scale;
  rgb->assign((size_t)*w * (size_t)*h * 3, 0);
  for (int y = 0; y < *h; y++)
    for (int x = 0; x < *w; x++) {
      int px = x / scale, py = y / scale;
      bool inside = px >= MARGIN && py >= MARGIN && px < v->pw + MARGIN && py < v->ph + MARGIN;
      // The last device column and row of each panel pixel stay dark as a grid, so scale must be
      // at least 2 for a pixel to show.
      bool gap = (x % scale) == scale - 1 || (y % scale) == scale - 1;
      const uint8_t *k = !inside || gap ? dark : lit_at(v, px, py) ? lit
                                                                   : off;
      uint8_t *o = &(*rgb)[((size_t)y * (size_t)*w + (size_t)x) * 3];
      o[0] = k[0];
      o[1] = k[1];
      o[2] = k[2];
    }
}

std::string sim_oled_render_dump(const SIM_OLED *o, int clients) {
  char buf[96];
  snprintf(buf, sizeof buf, "bus i2c address 0x%02x, clients %d\n", o->addr, clients);
  return buf + sim_oled_dump(o);
}
