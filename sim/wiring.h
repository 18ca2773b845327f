// Which port line carries each display signal: one plain table shared by the
// parallel-port and I2C expander models, with the wiring names the daemon uses.
#pragma once
#include <cstdint>
#include <string>

/// Line values: 0-7 data lines DB0-DB7 (parallel port) or expander outputs P0-P7 (I2C);
/// the parallel port's control lines follow; negative values are not a port line.
enum {
  SIM_PP_STROBE = 8,   // pin 1, inverted
  SIM_PP_AUTOFD = 9,   // pin 14, inverted
  SIM_PP_INIT = 10,    // pin 16
  SIM_PP_SLCTIN = 11,  // pin 17, inverted
  SIM_GND = -1,        // tied to ground
  SIM_NC = -2,         // display input left open: its pull-up holds it high
};

struct SIM_WIRING {
  int8_t rs, rw, e[4], backlight, gpo, power;
  int8_t d[8];  // line carrying display data line Dn
};

/// Defaults of the daemon's parallel-port wiring: 8-bit (RS AUTOFD, RW GND, ENABLE STROBE,
/// D0-D7 on DB0-DB7) or 4-bit (RS DB4, RW DB5, ENABLE DB6, D4-D7 on DB0-DB3, D0-D3 open).
SIM_WIRING sim_wiring_parport(int bits);
/// Defaults of the daemon's I2C wiring: RS P4, RW P5, ENABLE P6, D4-D7 on P0-P3.
SIM_WIRING sim_wiring_i2c();
/// Wire one signal ("RS", "RW", "ENABLE", "ENABLE2".."ENABLE4", "BACKLIGHT", "GPO", "POWER",
/// "D0".."D7") to a line ("DB0".."DB7", "STROBE", "AUTOFD", "INIT", "SLCTIN", "GND", "NC";
/// case-insensitive). Control lines only when parport is set. Returns 0, -1 if unknown.
int sim_wiring_set(SIM_WIRING *w, const char *signal, const char *line, int parport);
/// The line field of a signal name (as sim_wiring_set has them), null if unknown.
int8_t *sim_wiring_slot(SIM_WIRING *w, const char *signal);
/// Name of a line value ("DB4", "STROBE", "GND", "NC").
std::string sim_wiring_line_name(int line);
