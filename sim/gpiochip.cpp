/*
 * Models GPIO lines wired to an LCD module and works out the pin levels from both sides. A change
 * of direction or value takes effect when sim_gpio_update runs: it asks the module what it drives,
 * resolves the wired lines through pin, hands them over in one step and then looks for data lines
 * that both sides drive differently. Reading a level resolves the line in the same way without
 * moving a pin.
 */
#include "sim/gpiochip.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

void sim_gpio_init(SIM_GPIOCHIP *g, SIM_LCD *lcd, const SIM_WIRING *w, int nlines, const char *label) {
  *g = SIM_GPIOCHIP{};
  g->lcd = lcd;
  g->w = *w;
  g->nlines = nlines < 0 ? 0 : nlines > SIM_GPIO_LINES_MAX ? SIM_GPIO_LINES_MAX
                                                           : nlines;
  snprintf(g->name, sizeof g->name, "gpiochip0");
  snprintf(g->label, sizeof g->label, "%s", label ? label : "");
  for (int i = 0; i < g->nlines; i++) {
    g->line[i] = SIM_GPIO_LINE{};
    snprintf(g->line[i].name, sizeof g->line[i].name, "GPIO%d", i);
    g->line[i].consumer[0] = '\0';
  }
  sim_gpio_update(g);
}

SIM_WIRING sim_wiring_gpio(int bits) {
  SIM_WIRING w = sim_wiring_parport(8);
  w.rs = 25;
  w.rw = SIM_GND;
  w.e[0] = 24;
  static const int8_t d[8] = {5, 6, 12, 13, 23, 17, 27, 22};
  for (int i = 0; i < 8; i++) w.d[i] = (bits == 4 && i < 4) ? (int8_t)SIM_NC : d[i];
  return w;
}

int sim_wiring_set_gpio(SIM_WIRING *w, const char *signal, const char *line) {
  int8_t *slot = sim_wiring_slot(w, signal);
  if (!slot || !line) return -1;
  if (!strcasecmp(line, "GND")) {
    *slot = SIM_GND;
    return 0;
  }
  if (!strcasecmp(line, "NC")) {
    *slot = SIM_NC;
    return 0;
  }
  const char *num = strncasecmp(line, "GPIO", 4) == 0 ? line + 4 : line;
  char *end;
  long v = strtol(num, &end, 10);
  // strtol alone would accept leading blanks and signs, so the first character must be a digit.
  // The upper limit of 127 also keeps the value within int8_t; on failure the slot is left as it
  // was.
  if (num[0] < '0' || num[0] > '9' || *end || v >= SIM_GPIO_LINES_MAX) return -1;
  *slot = (int8_t)v;
  return 0;
}

// A released line: what the module drives on it, else its pull-ups (RS, RW and the
// data lines have them; an enable line has none and reads low).
static int module_level(SIM_GPIOCHIP *g, int line, uint8_t dm, uint8_t dv) {
  for (int n = 0; n < 8; n++)
    if (g->w.d[n] == line && ((dm >> n) & 1)) return (dv >> n) & 1;
  for (int k = 0; k < 4; k++)
    if (g->w.e[k] == line) return 0;
  return 1;
}

static int pin(SIM_GPIOCHIP *g, int line, uint8_t dm, uint8_t dv) {
  if (line == SIM_GND) return 0;
  if (line == SIM_NC || line < 0 || line >= g->nlines) return 1;
  if (g->line[line].output) return g->line[line].value ? 1 : 0;
  return module_level(g, line, dm, dv);
}

void sim_gpio_update(SIM_GPIOCHIP *g) {
  SIM_LCD *lcd = g->lcd;
  if (!lcd) return;
  g->updates++;
  uint64_t t = sim_lcd_now(lcd);
  uint8_t dv = 0, dm = sim_lcd_drive(lcd, t, &dv);
  unsigned e = 0;
  // pin reports an unwired line as high, so an unwired enable has to be left out here.
  for (int k = 0; k < 4; k++)
    if (g->w.e[k] != SIM_NC && pin(g, g->w.e[k], dm, dv)) e |= 1u << k;
  uint8_t db = 0;
  for (int n = 0; n < 8; n++)
    if (pin(g, g->w.d[n], dm, dv)) db |= (uint8_t)(1 << n);
  sim_lcd_pins(lcd, t, pin(g, g->w.rs, dm, dv), pin(g, g->w.rw, dm, dv), e, db);

  // Asked again because the new RW and E levels may have changed what the module drives.
  dm = sim_lcd_drive(lcd, t, &dv);
  int clash = 0;
  for (int n = 0; n < 8; n++) {
    const int8_t l = g->w.d[n];
    if (l >= 0 && l < g->nlines && g->line[l].output && ((dm >> n) & 1) && ((dv >> n) & 1) != (g->line[l].value ? 1 : 0))
      clash = 1;
  }
  // Counts the start of a clash, so one that lasts over several updates adds 1.
  if (clash && !g->clashing) g->contention++;
  g->clashing = clash;
  lcd->backlight = g->w.backlight >= 0 ? pin(g, g->w.backlight, dm, dv) : 0;
}

int sim_gpio_level(SIM_GPIOCHIP *g, int offset) {
  uint64_t t = sim_lcd_now(g->lcd);
  uint8_t dv = 0, dm = sim_lcd_drive(g->lcd, t, &dv);
  return pin(g, offset, dm, dv);
}
