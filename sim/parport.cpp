/*
 * Works out pin levels from the register latches, the wiring and what the module drives, and feeds
 * them to the LCD model. Register writes change a latch and then call update(), which passes the
 * levels on and refreshes the clash and GPO state. Reads recompute the levels for the module's
 * current time without calling update(). sim_pp_init must come first, because it sets the module
 * pointer and the wiring.
 */
#include "sim/parport.h"

// Control register bits whose pins are inverted by the port hardware.
static const uint8_t CTRL_INVERTED = 0x0b;

// What the module drives now, moved from display data lines to port data lines.
static void module_drive(SIM_PARPORT *pp, uint64_t t, uint8_t *mask, uint8_t *val,
                         uint8_t *dmask, uint8_t *dval) {
  uint8_t dv;
  uint8_t dm = sim_lcd_drive(pp->lcd, t, &dv);
  *mask = *val = 0;
  for (int n = 0; n < 8; n++) {
    int line = pp->w.d[n];  // NOLINT(bugprone-signed-char-misuse): -1 marks a line not wired
    if (!((dm >> n) & 1) || line < 0 || line > 7) continue;
    *mask |= (uint8_t)(1 << line);
    if ((dv >> n) & 1) *val |= (uint8_t)(1 << line);
  }
  // The unmoved values let a status read see display lines that have no port data line.
  if (dmask) *dmask = dm;
  if (dval) *dval = dv;
}

static uint8_t data_pins(const SIM_PARPORT *pp, uint8_t mmask, uint8_t mval) {
  // While the port drives, its latch wins on every line, even against the module; update() counts
  // that case as contention.
  if (!(pp->control & 0x20)) return pp->data;
  // Released lines show the module where it drives and the float level elsewhere: mask 0x0f, value
  // 0x05 and float 0xff read as 0xf5.
  return (uint8_t)((mval & mmask) | (pp->float_levels & ~mmask));
}

static int level(const SIM_PARPORT *pp, int line, uint8_t pins) {
  if (line == SIM_GND) return 0;
  if (line == SIM_NC) return 1;
  if (line >= 0 && line <= 7) return (pins >> line) & 1;
  if (line >= SIM_PP_STROBE && line <= SIM_PP_SLCTIN) {
    uint8_t bit = (uint8_t)(1 << (line - SIM_PP_STROBE));
    // The starting register value 0x0c gives 0x0c ^ 0x0b = 0x07: the lines of bits 0 to 2 are high
    // and that of bit 3 is low.
    return ((pp->control ^ CTRL_INVERTED) & bit) ? 1 : 0;
  }
  return 0;
}

// Carries the port's pin levels to the module and the latch.
static void update(SIM_PARPORT *pp) {
  SIM_LCD *lcd = pp->lcd;
  uint64_t t = sim_lcd_now(lcd);
  uint8_t mm, mv;
  module_drive(pp, t, &mm, &mv, nullptr, nullptr);
  uint8_t pins = data_pins(pp, mm, mv);

  // Power goes first, so that the module sees the pin levels below in its new power state.
  if (pp->w.power >= 0) {
    int p = level(pp, pp->w.power, pins);
    if (p != lcd->power) sim_lcd_power(lcd, p, t);
  }
  unsigned e = 0;
  for (int k = 0; k < 4; k++)
    if (level(pp, pp->w.e[k], pins)) e |= 1u << k;
  uint8_t db = 0;
  for (int n = 0; n < 8; n++)
    if (level(pp, pp->w.d[n], pins)) db |= (uint8_t)(1 << n);
  sim_lcd_pins(lcd, t, level(pp, pp->w.rs, pins), level(pp, pp->w.rw, pins), e, db);

  // Asked again because the levels just passed may have made the module start or stop driving.
  module_drive(pp, t, &mm, &mv, nullptr, nullptr);
  // Only lines driven by both sides with different levels clash: mm 0xf0, mv 0x30 and data 0xff
  // give 0xc0.
  int clash = !(pp->control & 0x20) && (mm & (mv ^ pp->data));
  if (clash && !pp->driving_clash) pp->contention++;
  pp->driving_clash = clash;

  // With the enable low, gpo is left alone and so holds the last byte it followed.
  if (pp->w.gpo >= 0) {
    pp->gpo_le = level(pp, pp->w.gpo, pins);
    if (pp->gpo_le) pp->gpo = data_pins(pp, mm, mv);  // transparent while LE is high
  }
  lcd->backlight = pp->w.backlight >= 0 ? level(pp, pp->w.backlight, pins) : 0;
}

void sim_pp_init(SIM_PARPORT *pp, SIM_LCD *lcd, const SIM_WIRING *w) {
  *pp = SIM_PARPORT{};
  pp->lcd = lcd;
  pp->w = *w;
  for (int b = 0; b < 8; b++) pp->status_src[b] = -1;
  update(pp);
}

void sim_pp_write_data(SIM_PARPORT *pp, uint8_t v) {
  pp->data = v;
  update(pp);
}

uint8_t sim_pp_read_data(SIM_PARPORT *pp) {
  uint8_t mm, mv;
  module_drive(pp, sim_lcd_now(pp->lcd), &mm, &mv, nullptr, nullptr);
  return data_pins(pp, mm, mv);
}

void sim_pp_write_control(SIM_PARPORT *pp, uint8_t reg) {
  pp->control = reg;
  update(pp);
}

void sim_pp_frob_control(SIM_PARPORT *pp, uint8_t mask, uint8_t val) {
  // Keeping four bits protects the direction bit 0x20 from this call.
  mask &= 0x0f;
  val &= 0x0f;
  // A val bit outside mask toggles its line: control 0x0c, mask 0x01, val 0x04 gives 0x08.
  pp->control = (uint8_t)((pp->control & ~mask) ^ val);
  update(pp);
}

uint8_t sim_pp_read_control(const SIM_PARPORT *pp) { return pp->control; }

void sim_pp_data_dir(SIM_PARPORT *pp, int input) {
  pp->control = (uint8_t)(input ? (pp->control | 0x20) : (pp->control & ~0x20));
  update(pp);
}

static int status_level(SIM_PARPORT *pp, int bit, uint8_t pins, uint8_t dm, uint8_t dv) {
  int n = pp->status_src[bit];  // NOLINT(bugprone-signed-char-misuse): -1 marks none
  // Without a source line the bit comes from the levels set by sim_pp_set_status_pins.
  if (n < 0 || n > 7) return (pp->status_pins >> bit) & 1;
  // The module's own level counts first; if it is silent, the line has the level of the port line
  // it is wired to.
  if ((dm >> n) & 1) return (dv >> n) & 1;
  return level(pp, pp->w.d[n], pins);
}

uint8_t sim_pp_read_status(SIM_PARPORT *pp) {
  uint8_t mm, mv, dm, dv;
  module_drive(pp, sim_lcd_now(pp->lcd), &mm, &mv, &dm, &dv);
  uint8_t pins = data_pins(pp, mm, mv);
  uint8_t st = 0;
  for (int b = 3; b < 8; b++)
    if (status_level(pp, b, pins, dm, dv)) st |= (uint8_t)(1 << b);
  return st ^ 0x80;  // BUSY reads inverted
}

void sim_pp_set_status_pins(SIM_PARPORT *pp, uint8_t levels) { pp->status_pins = levels & 0xf8; }

int sim_pp_line(SIM_PARPORT *pp, int line) {
  uint8_t mm, mv;
  module_drive(pp, sim_lcd_now(pp->lcd), &mm, &mv, nullptr, nullptr);
  return level(pp, line, data_pins(pp, mm, mv));
}

int sim_pp_pin(SIM_PARPORT *pp, int pin) {
  if (pin >= 2 && pin <= 9) return sim_pp_line(pp, pin - 2);
  switch (pin) {
  case 1: return sim_pp_line(pp, SIM_PP_STROBE);
  case 14: return sim_pp_line(pp, SIM_PP_AUTOFD);
  case 16: return sim_pp_line(pp, SIM_PP_INIT);
  case 17: return sim_pp_line(pp, SIM_PP_SLCTIN);
  case 15: return (sim_pp_read_status(pp) >> 3) & 1;
  case 13: return (sim_pp_read_status(pp) >> 4) & 1;
  case 12: return (sim_pp_read_status(pp) >> 5) & 1;
  case 10: return (sim_pp_read_status(pp) >> 6) & 1;
  // Undoes the inversion of the register bit to get back the level on the pin.
  case 11: return !((sim_pp_read_status(pp) >> 7) & 1);
  }
  return pin >= 18 && pin <= 25 ? 0 : -1;
}
