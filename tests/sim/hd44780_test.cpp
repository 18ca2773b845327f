// The controller model driven by hand-written pin sequences from the HD44780U datasheet.
#include "sim/hd44780.h"
#include "sim/lcd.h"
#include "sim/recorder.h"

#include <gtest/gtest.h>

namespace {

// Times are in nanoseconds. Starting this late puts the first write well past the power-on busy
// time, which PowerCycleResetsAndIsBusy shows is enforced after a power-up.
const uint64_t T0 = 1000ULL * 1000000000ULL;  // 1000 s

// A display together with the host's clock. Time moves only when a helper adds to t, and each call
// into the model is given that t, so every busy time and violation text below can be worked out
// exactly.
struct Rig {
  SIM_LCD lcd;
  uint64_t t = T0;
  explicit Rig(int cols = 20, int rows = 2, int n = 1, const SIM_HD_CONFIG *cfg = nullptr) {
    // A constructor cannot use the ASSERT macros, which return from the function, so a refused
    // geometry is reported but the test body still runs.
    EXPECT_EQ(0, sim_lcd_init(&lcd, cols, rows, n, cfg));
  }
  void wait_us(double us) { t += (uint64_t)(us * 1000); }
  // One enable pulse as a careful host makes it: set-up, 450 ns high, hold.
  void pulse(unsigned e, int rs, int rw, uint8_t db) {
    // The three steps add up to 1 us (140 + 450 + 410 ns), and a write is latched when E falls,
    // 590 ns in. Two pulses with a wait of N us between them therefore latch N + 1 us apart, which
    // is where the odd microsecond in the expected figures comes from.
    sim_lcd_pins(&lcd, t, rs, rw, 0, db);
    t += 140;
    sim_lcd_pins(&lcd, t, rs, rw, e, db);
    t += 450;
    sim_lcd_pins(&lcd, t, rs, rw, 0, db);
    t += 410;
  }
  // 8-bit write followed by a wait long enough for most instructions.
  void w8(int rs, uint8_t b, unsigned e = 1, double wait = 50) {
    // The default 50 us outlasts a data write, which keeps the controller busy for 41 us, but not
    // clear or home; those callers pass 1600.
    pulse(e, rs, 0, b);
    wait_us(wait);
  }
  // 4-bit: one nibble on DB4-DB7, DB0-DB3 left open (pulled high).
  void nib(int rs, uint8_t n, unsigned e = 1) { pulse(e, rs, 0, (uint8_t)((n << 4) | 0x0f)); }
  void w4(int rs, uint8_t b, unsigned e = 1, double wait = 50) {
    // High nibble first. There is no wait between the halves, because the controller only starts
    // executing once the second one completes the byte.
    nib(rs, b >> 4, e);
    nib(rs, b & 0x0f, e);
    wait_us(wait);
  }
  // 8-bit read: E high, sample, E low.
  uint8_t r8(int rs, unsigned e = 1) {
    // The host puts 0xff on the lines, which stands for released and pulled up, so zeros in the
    // result come from the controller. The sample has to be taken while E is high, as the
    // controller stops driving once it falls.
    sim_lcd_pins(&lcd, t, rs, 1, 0, 0xff);
    t += 140;
    sim_lcd_pins(&lcd, t, rs, 1, e, 0xff);
    t += 450;
    uint8_t v = 0;
    EXPECT_NE(0, sim_lcd_drive(&lcd, t, &v));
    sim_lcd_pins(&lcd, t, rs, 1, 0, 0xff);
    t += 410;
    return v;
  }
  // Write in the interface width the controller is in now.
  void w(int rs, uint8_t b, unsigned e = 1, double wait = 50) {
    // The width is taken from controller 0 whatever e selects, so this suits only setups where the
    // addressed controllers share that width.
    if (hd().dl)
      w8(rs, b, e, wait);
    else
      w4(rs, b, e, wait);
  }
  // The function set goes out as one 8-bit write even for 0x28, because the controller is still in
  // 8-bit mode at that point. From the next line on, w() sees the new width and sends two nibbles
  // if needed.
  void init8(uint8_t fset = 0x38) {
    w8(0, 0x30, 1, 4100);
    w8(0, 0x30, 1, 100);
    w8(0, 0x30);
    w8(0, fset);
    w(0, 0x0c);
    w(0, 0x06);
    w(0, 0x01, 1, 1600);
  }
  // Sends whole bytes, so the controller must be in 8-bit mode. It stops at the terminator, so
  // character code 0 has to be written with w8.
  void text(const char *s, unsigned e = 1) {
    for (; *s; s++) w8(1, (uint8_t)*s, e);
  }
  SIM_HD &hd(int c = 0) { return lcd.hd[c]; }
};

TEST(SimHd, EightBitInitialisationAndText) {
  Rig r;
  // The display starts switched off; the 0x0c in init8 is what turns it on.
  EXPECT_EQ(0, r.hd().display);
  r.init8();
  r.text("Hello");
  EXPECT_EQ("Hello               ", sim_lcd_row(&r.lcd, 0));
  EXPECT_EQ("                    ", sim_lcd_row(&r.lcd, 1));
  EXPECT_EQ("8-bit 2-line D=1 C=0 B=0 I/D=1 S=0 AC=DD 0x05 shift=0, 0 violation(s)",
            sim_hd_state(&r.hd()));
  EXPECT_EQ(0u, sim_lcd_violations(&r.lcd)) << sim_lcd_violation_text(&r.lcd);
}

TEST(SimHd, ResetByInstructionNeedsItsLongWaits) {
  Rig r;
  // The second write is latched 1001 us after the first, 1000 of waiting plus one pulse, so 4100 -
  // 1001 = 3099 us of the busy time are left.
  r.w8(0, 0x30, 1, 1000);  // 4.1 ms needed
  r.w8(0, 0x30, 1, 100);
  EXPECT_EQ(1u, sim_lcd_violations(&r.lcd));
  EXPECT_EQ("write instruction 0x30 while busy (3099.000 us left)", r.hd().vlist[0].what);
}

TEST(SimHd, FourBitResetByInstructionAndNibbleOrder) {
  // From power-on (8-bit) and from a 4-bit controller left between two nibbles.
  for (int stray = 0; stray < 2; stray++) {
    Rig r;
    if (stray) {
      r.init8(0x28);  // switch to 4-bit ...
      r.nib(0, 0x8);  // ... and leave one nibble hanging
      r.wait_us(100);
    }
    // With a nibble hanging, the 8 pairs with this 3 to make 0x83, a harmless address set, and the
    // next two 3s make 0x33, the function set that restores 8-bit mode. That is why the long wait
    // is repeated after the third nibble. From power-on each 3 is a complete 8-bit write instead.
    r.nib(0, 3);
    r.wait_us(4100);
    r.nib(0, 3);
    r.wait_us(100);
    r.nib(0, 3);
    r.wait_us(4100);
    // Now in 8-bit mode in both cases, so this single pulse is read as 0x2f and selects 4-bit
    // mode. Only after it may bytes be sent as pairs.
    r.nib(0, 2);
    r.wait_us(100);
    r.w4(0, 0x28);
    r.w4(0, 0x0c);
    r.w4(0, 0x01, 1, 1600);
    r.w4(1, 'A');
    r.w4(1, 'b');
    EXPECT_EQ(0, r.hd().dl) << stray;
    EXPECT_EQ(1, r.hd().n) << stray;
    EXPECT_EQ("Ab", sim_lcd_row(&r.lcd, 0).substr(0, 2)) << stray;
    EXPECT_EQ(0u, sim_lcd_violations(&r.lcd)) << sim_lcd_violation_text(&r.lcd);
  }
}

TEST(SimHd, EntryModesMoveCursorAndShiftDisplay) {
  // Column c shows the address c + shift, wrapped within the 40 cells of the line. For 0x07 the
  // text sits at 3 to 5 and the shift is 3, so it appears at column 0; for 0x05 it sits at 0 to 2
  // and the shift of -3 moves it to column 3.
  struct Case {
    uint8_t entry;
    uint8_t start;
    const char *row;
    uint8_t ac;
    int shift;
  } cases[] = {
      {0x06, 0x00, "abc     ", 0x03, 0},
      {0x04, 0x02, "cba     ", 0x67, 0},   // decrement wraps from 0x00 to the end of line 2
      {0x07, 0x03, "abc     ", 0x06, 3},   // shift left keeps the typed text in place
      {0x05, 0x02, "   cba  ", 0x67, -3},  // decrement with shift right
  };
  for (const Case &c : cases) {
    Rig r(8, 2);
    r.init8();
    r.w8(0, c.entry);
    r.w8(0, 0x80 | c.start);
    r.text("abc");
    EXPECT_EQ(c.ac, r.hd().ac) << (int)c.entry;
    EXPECT_EQ(c.shift, r.hd().shift) << (int)c.entry;
    EXPECT_EQ(c.row, sim_lcd_row(&r.lcd, 0)) << (int)c.entry;
  }
}

TEST(SimHd, CursorAndDisplayShiftInstructions) {
  Rig r(4, 2);
  r.init8();
  r.text("wxyz");
  r.w8(0, 0x18);  // display left
  EXPECT_EQ("xyz ", sim_lcd_row(&r.lcd, 0));
  // From one step left, two steps right end at a shift of -1, so column 0 shows the blank cell at
  // 0x27. The display shifts leave the address counter at 4, which is why one cursor move left
  // gives 3.
  r.w8(0, 0x1c);
  r.w8(0, 0x1c);  // display right twice
  EXPECT_EQ(" wxy", sim_lcd_row(&r.lcd, 0));
  r.w8(0, 0x10);  // cursor left
  EXPECT_EQ(0x03, r.hd().ac);
  r.w8(0, 0x02, 1, 1600);  // home undoes the shift
  EXPECT_EQ("wxyz", sim_lcd_row(&r.lcd, 0));
  EXPECT_EQ(0x00, r.hd().ac);
}

TEST(SimHd, AddressCounterWrapsPerLineMode) {
  // In 2-line mode the lines are 0x00-0x27 and 0x40-0x67, each running on into the other. In
  // 1-line mode there is a single run up to 0x4f, so 0x27 simply goes on to 0x28.
  struct Case {
    uint8_t fset, start;
    uint8_t after;
  } cases[] = {{0x38, 0x27, 0x40}, {0x38, 0x67, 0x00}, {0x30, 0x4f, 0x00}, {0x30, 0x27, 0x28}};
  for (const Case &c : cases) {
    Rig r;
    r.init8(c.fset);
    r.w8(0, 0x80 | c.start);
    r.w8(1, 'q');
    EXPECT_EQ(c.after, r.hd().ac) << (int)c.fset << " " << (int)c.start;
    EXPECT_EQ('q', r.hd().ddram[c.start]);
  }
}

TEST(SimHd, CgramGlyphsForCodesZeroToFifteen) {
  Rig r;
  r.init8();
  const uint8_t bell[8] = {0x04, 0x0e, 0x0e, 0x0e, 0x1f, 0x00, 0x04, 0xe0};
  // Each glyph takes eight bytes, so glyph 1 starts at CGRAM address 8. The last byte, 0xe0, sets
  // only bits above the five dots and must show as an empty row.
  r.w8(0, 0x40 | (1 * 8));
  for (uint8_t b : bell) r.w8(1, b);
  EXPECT_EQ(1, r.hd().ac_cgram);
  // Data writes keep going to CGRAM until a DDRAM address is set, so without this the two codes
  // would end up in the next glyph.
  r.w8(0, 0x80);
  r.w8(1, 0x01);
  // Bit 3 is ignored when picking a glyph, so code 9 shows the same picture as code 1, while DDRAM
  // keeps the code as written.
  r.w8(1, 0x09);
  EXPECT_EQ(std::string("\x01\x09", 2), sim_lcd_row(&r.lcd, 0).substr(0, 2));
  const char *pic = "..#..\n.###.\n.###.\n.###.\n#####\n.....\n..#..\n.....";
  EXPECT_EQ(pic, sim_lcd_glyph_text(&r.lcd, 0, 1));
  EXPECT_EQ(pic, sim_lcd_glyph_text(&r.lcd, 0, 9));
  EXPECT_EQ(std::string(".....\n.....\n.....\n.....\n.....\n.....\n.....\n....."),
            sim_lcd_glyph_text(&r.lcd, 0, 2));
}

TEST(SimHd, BusyFlagAndAddressCounterRead) {
  Rig r;
  r.init8();
  r.text("abc");
  r.w8(0, 0x01, 1, 0);  // clear, read at once
  EXPECT_EQ(0x80, r.r8(0));
  // The next sample comes 1522 us after the clear was latched, just past its busy time. Reading
  // the status while busy is allowed and counts as no violation.
  r.wait_us(1520);
  EXPECT_EQ(0x00, r.r8(0));
  r.text("xy");
  EXPECT_EQ(0x02, r.r8(0));
  EXPECT_EQ(0u, sim_lcd_violations(&r.lcd));

  // data reads return RAM at the address counter and advance it
  r.w8(0, 0x80);
  EXPECT_EQ('x', r.r8(1));
  r.wait_us(50);
  EXPECT_EQ('y', r.r8(1));
  r.wait_us(50);
  EXPECT_EQ(0x02, r.r8(0));
}

TEST(SimHd, FourBitReadTakesTwoPulsesHighNibbleFirst) {
  Rig r;
  r.init8(0x28);
  r.w4(0, 0x80 | 0x45);
  // Two separate initialisers in one declaration run left to right, so hi is sure to come from the
  // first pulse. Only DB4-DB7 carry data in 4-bit mode, hence the masks.
  uint8_t hi = r.r8(0) & 0xf0, lo = r.r8(0) & 0xf0;
  EXPECT_EQ(0x40, hi);
  EXPECT_EQ(0x50, lo);
  // Reading the status does not move the address counter, so the byte must land at 0x45.
  r.w4(1, 'Z');  // the read left the nibble phase intact
  EXPECT_EQ('Z', r.hd().ddram[0x45]);
}

TEST(SimHd, WriteWhileBusyIsAViolation) {
  SIM_HD_CONFIG keep;
  keep.drop_when_busy = 0;
  for (int drop = 1; drop >= 0; drop--) {
    Rig r(20, 2, 1, drop ? nullptr : &keep);
    r.init8();
    // The next byte is latched 11 us later, so 41 - 11 = 30 us are left. The violation is recorded
    // either way; drop_when_busy only decides whether the byte is also lost.
    r.w8(1, 'A', 1, 10);
    r.w8(1, 'B');
    ASSERT_EQ(1u, sim_lcd_violations(&r.lcd));
    EXPECT_EQ("write data 0x42 while busy (30.000 us left)", r.hd().vlist[0].what);
    EXPECT_EQ(drop ? "A " : "AB", sim_lcd_row(&r.lcd, 0).substr(0, 2));
  }
}

TEST(SimHd, BusyStuckAndIgnoreBusy) {
  SIM_HD_CONFIG cfg;
  cfg.busy_stuck = 1;
  Rig r(20, 2, 1, &cfg);
  r.init8();
  r.wait_us(100000);
  EXPECT_EQ(0x80, r.r8(0) & 0x80);
  // With the flag stuck, writes 1 us apart are still carried out and not counted, so a host that
  // gives up polling can be tested without false violations.
  r.w8(1, 'k', 1, 0);
  r.w8(1, 'm', 1, 0);
  EXPECT_EQ("km", sim_lcd_row(&r.lcd, 0).substr(0, 2));
  EXPECT_EQ(0u, sim_lcd_violations(&r.lcd));

  SIM_HD_CONFIG ign;
  ign.ignore_busy = 1;
  Rig q(20, 2, 1, &ign);
  q.w8(0, 0x38, 1, 0);
  q.w8(0, 0x01, 1, 0);
  q.w8(1, 'z', 1, 0);
  // Read straight after a write, yet the busy bit is clear and the counter has already moved to 1.
  EXPECT_EQ(0x01, q.r8(0));
  EXPECT_EQ(0u, sim_lcd_violations(&q.lcd));
}

TEST(SimHd, BusTimingChecksWhenAsked) {
  SIM_HD_CONFIG cfg;
  cfg.check_bus_timing = 1;
  Rig r(20, 2, 1, &cfg);
  r.init8();
  EXPECT_EQ(0u, sim_lcd_violations(&r.lcd)) << sim_lcd_violation_text(&r.lcd);
  // RS and E together, a 100 ns pulse, data changed with the falling edge
  sim_lcd_pins(&r.lcd, r.t, 1, 0, 1, 'a');
  // The rig's own pulses keep within these limits, so the three violations come from this
  // hand-made one. They are listed as found: set-up when E rises, then pulse width and data set-up
  // when it falls.
  r.t += 100;
  sim_lcd_pins(&r.lcd, r.t, 1, 0, 0, 'b');
  ASSERT_EQ(3u, r.hd().vlist.size());
  EXPECT_EQ("RS/RW set-up 0 ns before E rose (min 40)", r.hd().vlist[0].what);
  EXPECT_EQ("enable pulse 100 ns (min 230)", r.hd().vlist[1].what);
  EXPECT_EQ("data set-up 0 ns before E fell (min 80)", r.hd().vlist[2].what);
  EXPECT_EQ('a', r.hd().ddram[0]);  // latched at the old level
}

TEST(SimHd, PowerCycleResetsAndIsBusy) {
  Rig r;
  r.init8();
  r.text("on");
  sim_lcd_power(&r.lcd, 0, r.t);
  EXPECT_EQ("  ", sim_lcd_row(&r.lcd, 0).substr(0, 2));
  r.w8(1, 'x');  // ignored while unpowered
  sim_lcd_power(&r.lcd, 1, r.t);
  EXPECT_EQ(0, r.hd().display);
  EXPECT_EQ(1, r.hd().dl);
  r.wait_us(1000);
  r.w8(0, 0x30);
  // A count of one means that the write made without power was not held against the host; only
  // this one, about 1 ms after power-up, came too early.
  EXPECT_EQ(1u, sim_lcd_violations(&r.lcd));
  EXPECT_EQ(0x80, r.r8(0) & 0x80);
  r.wait_us(15000);
  EXPECT_EQ(0x00, r.r8(0) & 0x80);
}

TEST(SimHd, Hd66712FourLineMode) {
  SIM_HD_CONFIG cfg;
  cfg.hd66712 = 1;
  Rig r(20, 4, 1, &cfg);
  r.init8();
  EXPECT_EQ(0x54, sim_lcd_address(&r.lcd, 3, 0));  // 2-line mode: folded like an HD44780
  r.w8(0, 0x3c);                                   // RE on
  r.w8(0, 0x09);                                   // extended function set: NW
  r.w8(0, 0x38);                                   // RE off
  EXPECT_EQ(1, r.hd().nw);
  EXPECT_EQ(0, r.hd().re);
  EXPECT_EQ(1, r.hd().display);  // 0x09 went to the extension, not to display control
  const int base[4] = {0x00, 0x20, 0x40, 0x60};
  for (int row = 0; row < 4; row++) {
    EXPECT_EQ(base[row] + 5, sim_lcd_address(&r.lcd, row, 5));
    r.w8(0, 0x80 | base[row]);
    r.w8(1, (uint8_t)('0' + row));
  }
  r.w8(0, 0x80 | 0x13);
  // The b overwrites the 1 written at 0x20 by the loop, which is why row 1 is expected to start
  // with b.
  r.text("ab");  // 0x13 runs on to 0x20
  EXPECT_EQ("0                  a", sim_lcd_row(&r.lcd, 0));
  EXPECT_EQ("b                   ", sim_lcd_row(&r.lcd, 1));
  EXPECT_EQ("2                   ", sim_lcd_row(&r.lcd, 2));
  EXPECT_EQ("3                   ", sim_lcd_row(&r.lcd, 3));
  EXPECT_EQ("function DL=1 N=1 RE=1", sim_hd_describe(0x3c, 0, 1));
  EXPECT_EQ("ext function FW=0 B/W=0 NW=1", sim_hd_describe(0x09, 1, 1));

  // a plain HD44780 takes 0x09 as display off, blink on
  Rig p(20, 4);
  p.init8();
  p.w8(0, 0x3c);
  p.w8(0, 0x09);
  EXPECT_EQ(0, p.hd().display);
  EXPECT_EQ(1, p.hd().blink);
}

TEST(SimLcd, AddressMapsOfRealModules) {
  struct Case {
    // The address is -1 for a cell off the glass. The controller lookup takes only the row, so
    // column 20 still yields controller 0, while row 4 yields -1 for both.
    int cols, rows, n, row, col, addr, ctrl;
  } cases[] = {
      {16, 1, 1, 0, 3, 0x03, 0},
      {16, 1, 1, 0, 9, 0x41, 0},
      {16, 1, 1, 0, 7, 0x07, 0},
      {16, 4, 1, 2, 5, 0x15, 0},
      {16, 4, 1, 3, 0, 0x50, 0},
      {20, 4, 1, 1, 0, 0x40, 0},
      {20, 4, 1, 2, 0, 0x14, 0},
      {20, 4, 1, 3, 0, 0x54, 0},
      {40, 4, 2, 2, 0, 0x00, 1},
      {40, 4, 2, 3, 39, 0x67, 1},
      {40, 2, 1, 1, 39, 0x67, 0},
      {20, 1, 1, 0, 19, 0x13, 0},
      {20, 4, 1, 4, 0, -1, -1},
      {20, 4, 1, 0, 20, -1, 0},
  };
  for (const Case &c : cases) {
    SIM_LCD lcd;
    ASSERT_EQ(0, sim_lcd_init(&lcd, c.cols, c.rows, c.n, nullptr));
    // Set directly instead of over the bus. It matters because cells from 0x40 up are not scanned
    // in 1-line mode, as the next test shows.
    lcd.hd[0].n = lcd.hd[1].n = 1;  // the daemon's 2-line function set
    EXPECT_EQ(c.addr, sim_lcd_address(&lcd, c.row, c.col)) << c.cols << "x" << c.rows << " r" << c.row << " c" << c.col;
    EXPECT_EQ(c.ctrl, sim_lcd_controller_of(&lcd, c.row, nullptr));
  }
  SIM_LCD bad;
  EXPECT_EQ(-1, sim_lcd_init(&bad, 20, 3, 2, nullptr));
  EXPECT_EQ(-1, sim_lcd_init(&bad, 20, 4, 5, nullptr));
}

TEST(SimLcd, SixteenByOneShowsBothHalves) {
  Rig r(16, 1);
  r.init8();
  r.text("01234567");  // runs on to 0x08..., which the glass does not show
  // The left half ends at 0x07 and the right half starts at 0x40, so the address has to be set
  // again in the middle of the line.
  r.w8(0, 0x80 | 0x40);
  r.text("89abcdef");
  EXPECT_EQ("0123456789abcdef", sim_lcd_row(&r.lcd, 0));
  // in 1-line mode the right half is not scanned
  r.w8(0, 0x30);
  EXPECT_EQ("01234567        ", sim_lcd_row(&r.lcd, 0));
}

TEST(SimLcd, TwoControllersOnSeparateEnables) {
  Rig r(40, 4, 2);
  // initialise both at once, as a host with both enables in one mask does
  r.w8(0, 0x30, 3, 4100);
  r.w8(0, 0x30, 3, 100);
  r.w8(0, 0x38, 3);
  r.w8(0, 0x0c, 3);
  r.w8(0, 0x01, 3, 1600);
  // Bit 0 of the mask enables the controller of rows 0 and 1, bit 1 that of rows 2 and 3. Each has
  // its own address counter starting at 0x00, so row 1 is 0x40 on the first and row 2 is 0x00 on
  // the second.
  r.w8(0, 0x80 | 0x40, 1);
  r.text("top", 1);
  r.w8(0, 0x80, 2);
  r.text("bottom", 2);
  std::vector<std::string> rows = sim_lcd_rows(&r.lcd);
  ASSERT_EQ(4u, rows.size());
  EXPECT_EQ(std::string(40, ' '), rows[0]);
  EXPECT_EQ("top", rows[1].substr(0, 3));
  EXPECT_EQ("bottom", rows[2].substr(0, 6));
  EXPECT_EQ(std::string(40, ' '), rows[3]);
  EXPECT_EQ(0x43, r.hd(0).ac);
  EXPECT_EQ(0x06, r.hd(1).ac);
  // both drive the lines when both are read at once
  r.r8(0, 3);
  EXPECT_EQ(1u, r.lcd.contention);
}

TEST(SimLcd, CursorPositionAndDump) {
  Rig r(8, 2);
  r.init8();
  r.text("ok");
  // A code without a printable character appears as ? in the dump, with its column and value
  // listed after the row.
  r.w8(1, 0x00);
  r.w8(0, 0x0e);  // cursor on
  r.w8(0, 0x80 | 0x41);
  int row = -1, col = -1;
  EXPECT_EQ(1, sim_lcd_cursor(&r.lcd, 0, &row, &col));
  EXPECT_EQ(1, row);
  EXPECT_EQ(1, col);
  r.w8(0, 0x40);
  r.w8(1, 0x1f);
  EXPECT_EQ(
      "LCD 8x2, 1 controller(s), backlight 0, power 1\n"
      "c0 8x2: 8-bit 2-line D=1 C=1 B=0 I/D=1 S=0 AC=CG 0x01 shift=0, 0 violation(s)\n"
      " 0 |ok?     | [2]=0x00\n"
      " 1 |        |\n"
      "c0 glyphs: 0=[1f 00 00 00 00 00 00 00]\n",
      sim_lcd_dump(&r.lcd));
  EXPECT_EQ(0, sim_lcd_cursor(&r.lcd, 0, &row, &col));  // AC is in CGRAM
}

TEST(SimRec, OneCursorMoveAndOneByte) {
  Rig r;
  r.init8();
  SIM_RECORDER rec;
  // Attached after init8, so the log starts with the cursor move and holds none of the
  // initialisation.
  sim_rec_attach(&rec, &r.lcd);
  r.w8(0, 0x80 | 0x45);
  r.w8(1, 'A');
  // The next byte follows after 6 us and is dropped. It is still logged and counted as data, but
  // the counter stays at 0x47 instead of reaching 0x48.
  r.w8(1, 'B', 1, 5);
  r.w8(1, 0x07);
  r.r8(0);
  EXPECT_EQ(
      "c0 I 0xc5 set DDRAM 0x45\n"
      "c0 D 0x41 'A'\n"
      "c0 D 0x42 'B'\n"
      "c0 D 0x07 (dropped: busy)\n"
      "c0 R busy=0 AC=0x47\n",
      sim_rec_text(&rec, 0));
  EXPECT_EQ(1u, sim_rec_count(&rec, SIM_HD_INSTR, 0));
  EXPECT_EQ(3u, sim_rec_count(&rec, SIM_HD_DATA, -1));
  EXPECT_EQ(0u, sim_rec_count(&rec, 0, 1));
  std::string timed = sim_rec_text(&rec, 1);
  // Keeps the first two lines by cutting after the second newline. The 51 us are one pulse plus
  // the default wait.
  EXPECT_EQ("+0.000us c0 I 0xc5 set DDRAM 0x45\n+51.000us c0 D 0x41 'A'\n",
            timed.substr(0, timed.find('\n', timed.find('\n') + 1) + 1));
}

uint64_t fake_now;
// The context comes back untyped, so now_ctx must point to a uint64_t that outlives its use by the
// display.
uint64_t read_fake(void *ctx) { return *static_cast<uint64_t *>(ctx); }

TEST(SimLcd, TimeSourceFunction) {
  SIM_LCD lcd;
  ASSERT_EQ(0, sim_lcd_init(&lcd, 8, 1, 1, nullptr));
  fake_now = T0;
  lcd.now = read_fake;
  lcd.now_ctx = &fake_now;
  EXPECT_EQ(T0, sim_lcd_now(&lcd));
  auto put = [&](uint8_t b) {
    sim_lcd_pins(&lcd, sim_lcd_now(&lcd), 0, 0, 1, b);
    fake_now += 500;
    sim_lcd_pins(&lcd, sim_lcd_now(&lcd), 0, 0, 0, b);
  };
  put(0x30);
  // The first byte is latched at 0.5 us and keeps the controller busy until 4100.5 us. The second
  // is latched at 4001 us, which leaves 99.5 us.
  fake_now += 4000000;
  put(0x30);
  EXPECT_EQ("c0 at 1000.004001000 s: write instruction 0x30 while busy (99.500 us left)\n",
            sim_lcd_violation_text(&lcd));
}

TEST(SimHd, NoritakeBrightnessAfterFunctionSet) {
  SIM_HD_CONFIG cfg;
  cfg.noritake = 1;
  Rig r(20, 2, 1, &cfg);
  r.init8();
  // Sent again so that a function set comes directly before the data byte; the one in init8 is
  // followed by other instructions.
  r.w8(0, 0x38);
  r.w8(1, 0x32);
  EXPECT_EQ(2, r.hd().brightness);
  // The brightness byte is neither stored nor counted, so the next byte still goes to address 0.
  EXPECT_EQ(' ', r.hd().ddram[0]);
  r.w8(1, 0x33);  // only the first byte after a function set
  EXPECT_EQ(2, r.hd().brightness);
  EXPECT_EQ('3', r.hd().ddram[0]);
}

}  // namespace
