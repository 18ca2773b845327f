// PCF8574-style 8-bit I2C port expander: every byte written to it appears on its
// eight outputs in order, one after another, wired to an LCD module by a table.
// Bus time advances with each byte at the configured bit rate; with the module's
// manual time the call moves that time to the end of the transfer.
#pragma once
#include "sim/lcd.h"
#include "sim/wiring.h"
#include <cstddef>
#include <cstdint>
#include <vector>

struct SIM_EXPANDER {
  SIM_LCD *lcd = nullptr;
  SIM_WIRING w;
  int addr = 0x27;
  uint8_t out = 0xff;           // outputs after power-on: all high
  uint32_t bit_rate = 100000;   // SCL frequency; 0 puts every byte at the caller's time
  uint64_t bus_free = 0;        // when the last transfer ended
  uint64_t last_ns = 0;         // duration of the last transaction: a caller on a fake
                                // clock advances it by this much, as a blocking ioctl would
  unsigned long bytes = 0;      // bytes presented on the outputs
  std::vector<uint8_t> stream;  // those bytes in order (the first 65536)
};

void sim_exp_init(SIM_EXPANDER *x, SIM_LCD *lcd, const SIM_WIRING *w, int addr);
/// SMBus quick write (probe): 0 when the address acknowledges, -1 when not.
int sim_exp_quick(SIM_EXPANDER *x, int addr);
/// Plain I2C write of n bytes after the address: each byte to the outputs in order.
int sim_exp_write(SIM_EXPANDER *x, int addr, const uint8_t *b, size_t n);
/// SMBus write byte (one byte), write byte data (command, data) and write block data
/// (command, count, the bytes; at most 32, else -1 and nothing sent).
int sim_exp_byte(SIM_EXPANDER *x, int addr, uint8_t b);
int sim_exp_byte_data(SIM_EXPANDER *x, int addr, uint8_t cmd, uint8_t data);
int sim_exp_block_data(SIM_EXPANDER *x, int addr, uint8_t cmd, const uint8_t *b, size_t n);
/// Read one byte: the output latch AND what the module drives; -1 on no acknowledge.
int sim_exp_read(SIM_EXPANDER *x, int addr);
