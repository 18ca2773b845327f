// Pin-level model of one HD44780U controller (and the HD66712 extensions): it
// watches RS, RW, E and DB0-DB7, latches on the falling edge of E, keeps DDRAM,
// CGRAM, the address counter and the busy flag on the caller's nanosecond clock.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

/// Execution and bus times in ns; defaults are the HD44780U datasheet's at fosc 270 kHz, 5 V.
struct SIM_HD_TIMING {
  uint32_t exec_ns = 37000;        // most instructions
  uint32_t data_ns = 41000;        // RAM write or read: 37 us plus tADD 4 us
  uint32_t clear_ns = 1520000;     // clear display
  uint32_t home_ns = 1520000;      // return home
  uint32_t init1_ns = 4100000;     // first function set after power-on (reset by instruction)
  uint32_t init2_ns = 100000;      // second function set after power-on
  uint32_t powerup_ns = 15000000;  // internal reset after power is switched on
  // Bus timing, checked only with check_bus_timing.
  uint32_t cyc_e_ns = 500;  // enable cycle time tcycE
  uint32_t pw_eh_ns = 230;  // enable pulse width (high) PWEH
  uint32_t as_ns = 40;      // RS/RW set-up before E rises, tAS
  uint32_t dsw_ns = 80;     // data set-up before E falls, tDSW
  uint32_t h_ns = 10;       // data/RS/RW hold after E falls, tH / tAH
};

struct SIM_HD_CONFIG {
  int hd66712 = 0;           // understands the RE bit, extended function set and 4-line mode
  int drop_when_busy = 1;    // a write while busy is not accepted (datasheet); 0: executed anyway
  int ignore_busy = 0;       // never busy, no violations (for callers without a useful clock)
  int busy_stuck = 0;        // busy flag always reads 1; writes are still accepted, no violations
  int read_pairs = 1;        // 4-bit reads take two E pulses sharing the nibble toggle with writes
                             // (datasheet); 0: every read pulse gives the high nibble, phase untouched
  int check_bus_timing = 0;  // also report E pulse width, cycle, set-up and hold violations
  int noritake = 0;          // a data write right after a function set sets the brightness (VFD)
  SIM_HD_TIMING timing;
};

enum SIM_HD_KIND { SIM_HD_INSTR = 1,
                   SIM_HD_DATA,
                   SIM_HD_READ_BUSY,
                   SIM_HD_READ_DATA };

/// One completed transfer (a whole byte, after both nibbles in 4-bit mode).
struct SIM_HD_EVENT {
  uint64_t t_ns;
  int ctrl;       // index of the controller (0-3) as set in SIM_HD.index
  int kind;       // SIM_HD_KIND
  uint8_t value;  // instruction or data byte written, or the byte read
  int re;         // the RE bit at the time (decodes extended instructions)
  int violation;  // 1 when it arrived while the controller was busy
  int dropped;    // 1 when the controller did not accept it
};

struct SIM_HD_VIOLATION {
  uint64_t t_ns;
  int ctrl;
  std::string what;  // e.g. "write instruction 0x80 while busy (12.345 us left)"
};

typedef void (*SIM_HD_HOOK)(void *ctx, const SIM_HD_EVENT *ev);

struct SIM_HD {
  SIM_HD_CONFIG cfg;
  int index = 0;  // controller number 0-3, reported in events and violations
  SIM_HD_HOOK hook = nullptr;
  void *hook_ctx = nullptr;

  uint8_t ddram[128];  // indexed by the 7-bit address; only the valid ranges are shown
  uint8_t cgram[64];
  uint8_t ac = 0;     // address counter
  int ac_cgram = 0;   // 1: AC addresses CGRAM
  int id = 1, s = 0;  // entry mode
  int display = 0, cursor = 0, blink = 0;
  int dl = 1, n = 0, f = 0;            // function set: 8-bit, 1 line, 5x8 after power-on
  int re = 0, nw = 0, fw = 0, bw = 0;  // HD66712 extension bit and extended function set
  int shift = 0;                       // display shift: line position shown in the first column
  int brightness = -1;                 // Noritake brightness data (low 2 bits), -1 never set
  int powered = 1;

  // interface state
  int rs = 0, rw = 0, e = 0;
  uint8_t db = 0xff;
  int nibble = 0;      // 4-bit: 1 after the high nibble of a transfer
  uint8_t hi = 0;      // 4-bit: latched high nibble
  int hi_busy = 0;     // 4-bit: that nibble arrived while busy
  int init_count = 0;  // function sets seen since power-on (reset by instruction)
  int init_done = 0;   // a non-function-set instruction ended the reset phase
  int after_fset = 0;  // last transfer was a function set (Noritake brightness)
  uint64_t busy_until = 0;
  uint64_t t_rise = 0, t_fall = 0, t_ctl = 0, t_data = 0;
  int edges = 0;  // E edges seen (bus-timing checks start after the first)

  unsigned long violations = 0;         // all of them, also those no longer in the list
  std::vector<SIM_HD_VIOLATION> vlist;  // the first 256 in order
};

/// Controller as after a good power-on reset, powered since long ago (ready at once).
void sim_hd_init(SIM_HD *hd, const SIM_HD_CONFIG *cfg, int index);
/// Switch power: on at t runs the internal reset (busy for timing.powerup_ns, RAM cleared).
void sim_hd_power(SIM_HD *hd, int on, uint64_t t_ns);
/// The levels the host drives at time t (db: all eight lines as they reach the controller).
void sim_hd_pins(SIM_HD *hd, uint64_t t_ns, int rs, int rw, int e, uint8_t db);
/// Lines the controller drives now (RW and E high): returns the mask, fills *value.
uint8_t sim_hd_drive(const SIM_HD *hd, uint64_t t_ns, uint8_t *value);
/// Non-zero while an instruction is executing (or the flag is stuck).
int sim_hd_busy(const SIM_HD *hd, uint64_t t_ns);
/// Glyph of character code 0-15 as 8 rows of 5 bits.
void sim_hd_glyph(const SIM_HD *hd, int code, uint8_t rows[8]);
/// Short text of an instruction byte, e.g. "set DDRAM 0x40", "function DL=1 N=1 F=0".
std::string sim_hd_describe(uint8_t instr, int re, int hd66712);
/// State in one line: interface, modes, AC, shift, violations.
std::string sim_hd_state(const SIM_HD *hd);
/// Clear the violation count and list.
void sim_hd_clear_violations(SIM_HD *hd);

/// CLOCK_MONOTONIC in ns; a time source for callers that want the real clock.
uint64_t sim_monotonic_ns(void *unused);
