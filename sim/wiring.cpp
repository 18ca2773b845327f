/*
 * Keeps the table that says which port line carries each display signal: it builds the two sets of
 * defaults, changes one entry by name, and turns a line value back into a name. sim_wiring_set
 * joins two lookups, parse_line for the line's number and sim_wiring_slot for the field to change,
 * and writes only when both succeed.
 */
#include "sim/wiring.h"

#include <strings.h>

// The order must follow SIM_PP_STROBE to SIM_PP_SLCTIN: parse_line adds the index to SIM_PP_STROBE
// and sim_wiring_line_name subtracts it again, so "INIT" at index 2 is value 10.
static const char *const CTRL_NAMES[4] = {"STROBE", "AUTOFD", "INIT", "SLCTIN"};

static SIM_WIRING blank() {
  SIM_WIRING w;
  w.rs = w.rw = w.backlight = w.gpo = w.power = SIM_GND;
  for (int i = 0; i < 4; i++) w.e[i] = SIM_GND;
  // Data inputs start open rather than grounded, so the 4-bit defaults need to set only D4 to D7.
  for (int i = 0; i < 8; i++) w.d[i] = SIM_NC;
  return w;
}

static int parse_line(const char *s, int parport) {
  // Failure is -3 because -1 and -2 are already the valid results SIM_GND and SIM_NC.
  if (!s) return -3;
  if ((s[0] == 'D' || s[0] == 'd') && (s[1] == 'B' || s[1] == 'b') && s[2] >= '0' && s[2] <= '7' &&
      !s[3])
    return s[2] - '0';
  if (!strcasecmp(s, "GND")) return SIM_GND;
  if (!strcasecmp(s, "NC")) return SIM_NC;
  if (!parport) return -3;
  for (int i = 0; i < 4; i++)
    if (!strcasecmp(s, CTRL_NAMES[i])) return SIM_PP_STROBE + i;
  if (!strcasecmp(s, "SELECT")) return SIM_PP_SLCTIN;  // the old name of SLCTIN
  return -3;
}

SIM_WIRING sim_wiring_parport(int bits) {
  SIM_WIRING w = blank();
  if (bits == 4) {
    w.rs = 4;
    w.rw = 5;
    w.e[0] = 6;
    for (int i = 0; i < 4; i++) w.d[4 + i] = (int8_t)i;
  } else {
    w.rs = SIM_PP_AUTOFD;
    w.e[0] = SIM_PP_STROBE;
    for (int i = 0; i < 8; i++) w.d[i] = (int8_t)i;
  }
  return w;
}

SIM_WIRING sim_wiring_i2c() {
  SIM_WIRING w = blank();
  w.rs = 4;
  w.rw = 5;
  w.e[0] = 6;
  for (int i = 0; i < 4; i++) w.d[4 + i] = (int8_t)i;
  return w;
}

int8_t *sim_wiring_slot(SIM_WIRING *w, const char *signal) {
  if (!signal) return nullptr;
  int8_t *slot = nullptr;
  if (!strcasecmp(signal, "RS"))
    slot = &w->rs;
  else if (!strcasecmp(signal, "RW"))
    slot = &w->rw;
  else if (!strcasecmp(signal, "ENABLE"))
    slot = &w->e[0];
  else if (!strcasecmp(signal, "ENABLE2"))
    slot = &w->e[1];
  else if (!strcasecmp(signal, "ENABLE3"))
    slot = &w->e[2];
  else if (!strcasecmp(signal, "ENABLE4"))
    slot = &w->e[3];
  else if (!strcasecmp(signal, "BACKLIGHT"))
    slot = &w->backlight;
  else if (!strcasecmp(signal, "GPO"))
    slot = &w->gpo;
  else if (!strcasecmp(signal, "POWER"))
    slot = &w->power;
  else if ((signal[0] == 'D' || signal[0] == 'd') && signal[1] >= '0' && signal[1] <= '7' &&
           !signal[2])
    slot = &w->d[signal[1] - '0'];
  return slot;
}

int sim_wiring_set(SIM_WIRING *w, const char *signal, const char *line, int parport) {
  int v = parse_line(line, parport);
  int8_t *slot = sim_wiring_slot(w, signal);
  if (v == -3 || !slot) return -1;
  *slot = (int8_t)v;
  return 0;
}

std::string sim_wiring_line_name(int line) {
  if (line >= 0 && line <= 7) return std::string("DB") + (char)('0' + line);
  if (line >= SIM_PP_STROBE && line <= SIM_PP_SLCTIN) return CTRL_NAMES[line - SIM_PP_STROBE];
  if (line == SIM_GND) return "GND";
  if (line == SIM_NC) return "NC";
  return "?";
}
