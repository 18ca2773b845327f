// Records the transfers an LCD module's controllers complete, decoded as
// instructions and data bytes with timestamps, for assertions on bus traffic.
#pragma once
#include "sim/lcd.h"
#include <cstddef>
#include <string>
#include <vector>

struct SIM_RECORDER {
  SIM_LCD *lcd = nullptr;
  std::vector<SIM_HD_EVENT> ev;
  size_t limit = 1 << 20;  // events kept; later ones are only counted
  unsigned long lost = 0;
};

/// Install the recorder as the module's hook (replaces any other hook); call it after
/// sim_lcd_init, which clears the hooks.
void sim_rec_attach(SIM_RECORDER *r, SIM_LCD *lcd);
void sim_rec_clear(SIM_RECORDER *r);
/// Events of a kind (SIM_HD_INSTR, ...; 0 any) on controller ctrl (-1 any).
size_t sim_rec_count(const SIM_RECORDER *r, int kind, int ctrl);
/// One line per event: "c0 I 0x80 set DDRAM 0x00", "c1 D 0x41 'A'", "c0 R busy=0 AC=0x05";
/// with_time prefixes the time in microseconds since the first event ("+41.000us ").
std::string sim_rec_text(const SIM_RECORDER *r, int with_time);
