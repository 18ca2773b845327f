// PC parallel port at pin level: data, status and control registers, the
// hardware inversion of STROBE, AUTOFD and SLCTIN (and of BUSY), the data
// direction bit, a 74HCT573-style GPO latch, and the lines into an LCD module.
#pragma once
#include "sim/lcd.h"
#include "sim/wiring.h"
#include <cstdint>

struct SIM_PARPORT {
  SIM_LCD *lcd = nullptr;
  SIM_WIRING w;
  uint8_t data = 0;              // data register latch
  uint8_t control = 0x0c;        // control register as written (bit 0x20: data lines input)
  uint8_t status_pins = 0;       // external levels of the status pins, in status bit positions
  int8_t status_src[8];          // status bit 3-7 -> display data line read through it, -1 none
  uint8_t float_levels = 0xff;   // levels of released data lines that nothing drives
  uint8_t gpo = 0;               // latch outputs
  int gpo_le = 0;                // latch enable level (transparent while high)
  unsigned long contention = 0;  // port and display drove the same data line
  int driving_clash = 0;         // the clash is going on now (counted once per onset)
};

/// Connect a port to a module with a wiring; the port starts with data 0, control 0x0c.
void sim_pp_init(SIM_PARPORT *pp, SIM_LCD *lcd, const SIM_WIRING *w);
/// Registers as seen by software (outb/inb or the ppdev ioctls).
void sim_pp_write_data(SIM_PARPORT *pp, uint8_t v);
uint8_t sim_pp_read_data(SIM_PARPORT *pp);
void sim_pp_write_control(SIM_PARPORT *pp, uint8_t reg);
/// ppdev PPFCONTROL: control = (control & ~mask) ^ val, on the four line bits only.
void sim_pp_frob_control(SIM_PARPORT *pp, uint8_t mask, uint8_t val);
uint8_t sim_pp_read_control(const SIM_PARPORT *pp);
/// ppdev PPDATADIR: non-zero releases the data lines (input), 0 drives them.
void sim_pp_data_dir(SIM_PARPORT *pp, int input);
/// Status register: bits 3-7 from the pins (BUSY, bit 7, inverted), bits 0-2 zero.
uint8_t sim_pp_read_status(SIM_PARPORT *pp);
/// External levels of the status pins (1 = high), in status bit positions 0x08-0x80.
void sim_pp_set_status_pins(SIM_PARPORT *pp, uint8_t levels);
/// Level of DB-25 pin 1-25 (18-25 ground); -1 for other numbers.
int sim_pp_pin(SIM_PARPORT *pp, int pin);
/// Level of a wiring line value (data or control line) as it is on the pins now.
int sim_pp_line(SIM_PARPORT *pp, int line);
