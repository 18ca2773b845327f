/*
 * Takes a snapshot of a simulated display and draws it as terminal text, RGB bytes or a text dump.
 * sim_view copies what is visible into a SIM_VIEW, and the ANSI and RGB functions work from that
 * alone, so comparing two snapshots tells whether the picture changed. OLED panels go to the
 * sim_oled functions: sim_view and the dump test the device's type, the two drawing functions test
 * the view's pw.
 */
#include "sim/render.h"

#include <stdio.h>

#include "sim/font_a00.h"
#include "sim/oled_render.h"

// Pixel pitch of a character cell on the glass, and the glass around the cells.
static const int PITCH_X = 6, PITCH_Y = 9, MARGIN = 2;

// Quadrant blocks by lit corners: bit 0 top left, 1 top right, 2 bottom left, 3 bottom right.
static const char *const QUADRANT[16] = {
    " ",
    "\u2598",
    "\u259d",
    "\u2580",
    "\u2596",
    "\u258c",
    "\u259e",
    "\u259b",
    "\u2597",
    "\u259a",
    "\u2590",
    "\u259c",
    "\u2584",
    "\u2599",
    "\u259f",
    "\u2588",
};

// The terminal has no colour for unlit dots, which look like glass there; only the RGB picture
// shows them.
struct COLOURS {
  int glass, lit;  // 256-colour terminal palette
  uint8_t rgb_glass[3], rgb_dot[3], rgb_lit[3];
};

static const COLOURS LIT = {149, 22, {175, 215, 95}, {160, 200, 82}, {24, 56, 24}};
static const COLOURS DARK = {58, 16, {88, 92, 40}, {80, 84, 36}, {16, 18, 10}};

static const COLOURS &colours(const SIM_VIEW *v) {
  // Only a backlight that is wired and off gives the dark colours; -1, not wired, is drawn as lit.
  return v->backlight == 0 ? DARK : LIT;
}

// Frame pixel at x, y: 0 glass, 1 an unlit dot, 2 a lit dot.
static int frame_px(const SIM_VIEW *v, int x, int y) {
  x -= MARGIN;
  y -= MARGIN;
  // Must come before the division, which rounds towards zero and would put x = -1 into column 0.
  if (x < 0 || y < 0) return 0;
  int col = x / PITCH_X, cx = x % PITCH_X, row = y / PITCH_Y, cy = y % PITCH_Y;
  // A cell is 5 x 8 dots on a pitch of 6 x 9, so its sixth column and ninth row are glass.
  if (col >= v->cols || row >= v->rows || cx >= 5 || cy >= 8) return 0;
  // px holds no gaps or margin. On 16 columns, frame pixel 9, 12 is column 1, dot 1 of row 1, dot
  // row 1, so the index is 9 * 80 + 6 = 726.
  return 1 + v->px[(size_t)(row * 8 + cy) * (size_t)(v->cols * 5) + (size_t)(col * 5 + cx)];
}

// The -1 drops the gap after the last cell, and odd sizes grow by one: 16 x 2 characters give 99 x
// 21, made 100 x 22. frame_px returns glass for the added pixels.
static void frame_size(const SIM_VIEW *v, int *w, int *h) {
  *w = 2 * MARGIN + v->cols * PITCH_X - 1;
  *h = 2 * MARGIN + v->rows * PITCH_Y - 1;
  *w += *w & 1;  // whole quadrant characters
  *h += *h & 1;
}

void sim_view(const SIM_DEVICE *d, SIM_VIEW *v) {
  if (d->oled.type) return sim_oled_view(&d->oled, v);
  const SIM_LCD *lcd = &d->lcd;
  // This path leaves pw, ph and contrast as they are; pw must be 0 on entry for the view to be
  // drawn as an LCD.
  v->cols = lcd->cols;
  v->rows = lcd->rows;
  size_t width = (size_t)lcd->cols * 5;
  // Starts all unlit, so rows that are off and cells beyond the end of the text stay blank.
  v->px.assign(width * (size_t)lcd->rows * 8, 0);
  for (int r = 0; r < lcd->rows; r++) {
    if (!sim_lcd_on(lcd, r)) continue;
    int ctrl = sim_lcd_controller_of(lcd, r, nullptr);
    std::string text = sim_lcd_row(lcd, r);
    for (int c = 0; c < lcd->cols && c < (int)text.size(); c++) {
      uint8_t code = (uint8_t)text[(size_t)c], g[8];
      // Codes below 0x10 are characters defined at run time in the controller's own memory, so the
      // row's controller matters; the others come from the fixed font.
      if (code < 0x10)
        sim_lcd_glyph(lcd, ctrl, code, g);
      else
        sim_font_a00(code, g);
      for (int y = 0; y < 8; y++)
        for (int x = 0; x < 5; x++)
          v->px[(size_t)(r * 8 + y) * width + (size_t)(c * 5 + x)] = (g[y] >> (4 - x)) & 1;
    }
  }
  // Runs after the glyphs, which would otherwise overwrite the underline in dot row 7.
  for (int c = 0; c < lcd->ncontrollers; c++) {  // the cursor underlines its cell
    int row, col;
    if (sim_lcd_cursor(lcd, c, &row, &col) && sim_lcd_on(lcd, row))
      for (int x = 0; x < 5; x++) v->px[(size_t)(row * 8 + 7) * width + (size_t)(col * 5 + x)] = 1;
  }

  const SIM_WIRING &w = d->bus == SIM_BUS_I2C ? d->x.w : d->bus == SIM_BUS_GPIO ? d->gpio.w
                                                                                : d->pp.w;
  // Tells "not wired" from "off", which lcd->backlight alone cannot, as the port sets it to 0 in
  // both cases.
  v->backlight = w.backlight >= 0 ? (lcd->backlight ? 1 : 0) : -1;
  v->gpo_wired = d->bus == SIM_BUS_PARPORT && w.gpo >= 0;
  v->gpo = v->gpo_wired ? d->pp.gpo : 0;
}

// Title and status are not in the view, so a change in them alone goes unnoticed here.
bool sim_view_same(const SIM_VIEW *a, const SIM_VIEW *b) {
  return a->cols == b->cols && a->rows == b->rows && a->pw == b->pw && a->ph == b->ph &&
         a->contrast == b->contrast && a->px == b->px && a->backlight == b->backlight &&
         a->gpo_wired == b->gpo_wired && a->gpo == b->gpo;
}

std::string sim_render_ansi(const SIM_VIEW *v, const std::string &title, const std::string &status) {
  if (v->pw) return sim_oled_render_ansi(v, title, status);
  const COLOURS &k = colours(v);
  int w, h;
  frame_size(v, &w, &h);
  char esc[48];
  std::string s = "\x1b[H\x1b[0m ";
  s += title;
  s += "\x1b[K\r\n";
  snprintf(esc, sizeof esc, "\x1b[38;5;%dm\x1b[48;5;%dm", k.lit, k.glass);
  // Each character covers 2 x 2 frame pixels; the even size from frame_size keeps x + 1 and y + 1
  // inside the frame.
  for (int y = 0; y < h; y += 2) {
    s += ' ';
    s += esc;
    for (int x = 0; x < w; x += 2) {
      // With only the two left pixels lit, bits 0 and 2 give 5, the left half block.
      int q = (frame_px(v, x, y) == 2) | (frame_px(v, x + 1, y) == 2) << 1 |
              (frame_px(v, x, y + 1) == 2) << 2 | (frame_px(v, x + 1, y + 1) == 2) << 3;
      s += QUADRANT[q];
    }
    s += "\x1b[0m\x1b[K\r\n";
  }

  // backlight and the eight outputs of the GPO latch as LEDs
  s += " backlight ";
  if (v->backlight < 0)
    s += "\x1b[38;5;242m-\x1b[0m";
  else
    s += v->backlight ? "\x1b[38;5;226m\u25cf\x1b[0m" : "\x1b[38;5;238m\u25cb\x1b[0m";
  s += "   GPO ";
  for (int i = 0; i < 8; i++) {
    // LED 1 is bit 0 of the latch; without a latch all eight are shown off.
    bool on = v->gpo_wired && ((v->gpo >> i) & 1);
    snprintf(esc, sizeof esc, "%d%s%s\x1b[0m ", i + 1, on ? "\x1b[38;5;196m" : "\x1b[38;5;238m",
             on ? "\u25cf" : "\u25cb");
    s += esc;
  }
  if (!v->gpo_wired) s += "(not wired)";
  s += "\x1b[K\r\n ";
  s += status;
  s += "\x1b[K\r\n\x1b[J";
  return s;
}

void sim_render_rgb(const SIM_VIEW *v, int scale, int *w, int *h, std::vector<uint8_t> *rgb) {
  // At scale 1 every pixel would count as a gap and the dots would vanish.
  if (scale < 2) scale = 2;
  if (v->pw) return sim_oled_render_rgb(v, scale, w, h, rgb);
  const COLOURS &k = colours(v);
  int fw, fh;
  frame_size(v, &fw, &fh);
  *w = fw * scale;
  *h = fh * scale;
  rgb->assign((size_t)*w * (size_t)*h * 3, 0);
  for (int y = 0; y < *h; y++)
    for (int x = 0; x < *w; x++) {
      int p = frame_px(v, x / scale, y / scale);
      // a thin line of glass between neighbouring dots
      bool gap = (x % scale) == scale - 1 || (y % scale) == scale - 1;
      // The gap wins over the dot, so at scale 4 a dot is 3 x 3 device pixels.
      const uint8_t *c = p == 0 || gap ? k.rgb_glass : p == 1 ? k.rgb_dot
                                                              : k.rgb_lit;
      uint8_t *o = &(*rgb)[((size_t)y * (size_t)*w + (size_t)x) * 3];
      o[0] = c[0];
      o[1] = c[1];
      o[2] = c[2];
    }
}

std::string sim_render_dump(const SIM_DEVICE *d, int clients) {
  if (d->oled.type) return sim_oled_render_dump(&d->oled, clients);
  SIM_VIEW v;
  sim_view(d, &v);
  char buf[160];
  std::string s;
  if (d->bus == SIM_BUS_I2C)
    snprintf(buf, sizeof buf, "bus i2c address 0x%02x, clients %d\n", d->x.addr, clients);
  else if (d->bus == SIM_BUS_GPIO)
    snprintf(buf, sizeof buf, "bus gpio %d-bit, clients %d\n", d->bits, clients);
  else
    snprintf(buf, sizeof buf, "bus parport %d-bit, clients %d\n", d->bits, clients);
  s += buf;
  s += v.backlight < 0 ? "backlight not wired\n" : v.backlight ? "backlight on\n"
                                                               : "backlight off\n";
  if (v.gpo_wired) {
    s += "gpo";
    // Lowest bit first: 0x05 prints as 1 0 1 0 0 0 0 0.
    for (int i = 0; i < 8; i++) s += (v.gpo >> i) & 1 ? " 1" : " 0";
    s += '\n';
  } else {
    s += "gpo not wired\n";
  }
  s += sim_lcd_dump(&d->lcd);
  std::string bad = sim_lcd_violation_text(&d->lcd);
  // The heading appears only when there is something to list.
  if (!bad.empty()) s += "violations:\n" + bad;
  return s;
}
