// The I2C port expander: every byte it receives reaches its pins in order, and the
// bus itself takes time, so missing waits show up as violations.
#include "sim/expander.h"
#include "sim/wiring.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

const uint64_t T0 = 1000ULL * 1000000000ULL;
const int ADDR = 0x27;

struct Exp {
  SIM_LCD lcd;
  SIM_EXPANDER x;
  explicit Exp(const SIM_WIRING &w) {
    EXPECT_EQ(0, sim_lcd_init(&lcd, 16, 2, 1, nullptr));
    lcd.time_ns = T0;
    sim_exp_init(&x, &lcd, &w, ADDR);
  }
  void us(uint64_t n) { lcd.time_ns += n * 1000; }
  // The daemon's half-byte transfer: a block write of value | E, then value.
  void nib(uint8_t v) {
    const uint8_t b[2] = {(uint8_t)(v | 0x40), v};
    EXPECT_EQ(0, sim_exp_block_data(&x, ADDR, v, b, 2));
  }
  void byte(int rs, uint8_t b) {
    nib((uint8_t)((rs ? 0x10 : 0) | (b >> 4)));
    nib((uint8_t)((rs ? 0x10 : 0) | (b & 0x0f)));
  }
  void init(bool waits) {
    const uint8_t n[4] = {3, 3, 3, 2};
    const uint64_t w[4] = {4100, 100, 4100, 100};
    for (int i = 0; i < 4; i++) {
      nib(n[i]);
      if (waits) us(w[i]);
    }
    byte(0, 0x28);
    byte(0, 0x0c);
    byte(0, 0x01);
    if (waits) us(1600);
  }
};

TEST(SimExpander, ProbeAndAddressing) {
  Exp e(sim_wiring_i2c());
  EXPECT_EQ(0, sim_exp_quick(&e.x, ADDR));
  EXPECT_EQ(-1, sim_exp_quick(&e.x, 0x20));
  const uint8_t b[40] = {0};
  EXPECT_EQ(-1, sim_exp_block_data(&e.x, 0x20, 1, b, 2));
  EXPECT_EQ(-1, sim_exp_block_data(&e.x, ADDR, 1, b, 33));
  EXPECT_EQ(0u, e.x.stream.size());
  EXPECT_EQ(0xff, e.x.out);
  EXPECT_EQ(0, sim_exp_byte_data(&e.x, ADDR, 0x08, 0x09));
  EXPECT_EQ(0, sim_exp_byte(&e.x, ADDR, 0x0a));
  EXPECT_EQ(0, sim_exp_block_data(&e.x, ADDR, 0x0b, b, 32));
  EXPECT_EQ(0, sim_exp_write(&e.x, ADDR, b, 3));
  ASSERT_EQ(2u + 1 + 34 + 3, e.x.stream.size());
  EXPECT_EQ((std::vector<uint8_t>{0x08, 0x09, 0x0a, 0x0b, 32, 0}),
            std::vector<uint8_t>(e.x.stream.begin(), e.x.stream.begin() + 6));
  EXPECT_EQ(40ul, e.x.bytes);
}

TEST(SimExpander, FourBitStreamDrivesTheDisplay) {
  Exp e(sim_wiring_i2c());
  e.init(true);
  e.x.stream.clear();
  e.byte(1, 'A');
  e.us(50);
  e.byte(1, 'z');
  EXPECT_EQ((std::vector<uint8_t>{0x14, 2, 0x54, 0x14, 0x11, 2, 0x51, 0x11}),
            std::vector<uint8_t>(e.x.stream.begin(), e.x.stream.begin() + 8));
  EXPECT_EQ("Az", sim_lcd_row(&e.lcd, 0).substr(0, 2));
  EXPECT_EQ(0, e.lcd.hd[0].dl);
  EXPECT_EQ(0u, sim_lcd_violations(&e.lcd)) << sim_lcd_violation_text(&e.lcd);
}

TEST(SimExpander, BusTimeAloneIsTooShortForTheInitialisation) {
  Exp e(sim_wiring_i2c());
  e.init(false);
  ASSERT_LE(1u, sim_lcd_violations(&e.lcd));
  // first half-byte latched 460 us after the start (10 + 4 x 9 bits at 100 kHz)
  EXPECT_EQ("write instruction 0x3f while busy (3630.000 us left)", e.lcd.hd[0].vlist[0].what);

  // with no bus time at all, every transfer lands at the caller's instant
  Exp f(sim_wiring_i2c());
  f.x.bit_rate = 0;
  f.nib(3);
  f.nib(3);
  EXPECT_EQ("write instruction 0x3f while busy (4100.000 us left)", f.lcd.hd[0].vlist[0].what);
}

TEST(SimExpander, ReadReturnsLatchAndWhatTheModuleDrives) {
  Exp e(sim_wiring_i2c());
  e.init(true);
  e.byte(0, 0x80 | 0x15);
  e.us(50);
  e.byte(0, 0x01);               // clear: busy
  const uint8_t rd[1] = {0x6f};  // RW and E high, D4-D7 released
  EXPECT_EQ(0, sim_exp_write(&e.x, ADDR, rd, 1));
  EXPECT_EQ(0x68, sim_exp_read(&e.x, ADDR));  // BF on P3, AC bits 6-4 (0) pull P0-P2 low
  e.us(2000);
  EXPECT_EQ(0x60, sim_exp_read(&e.x, ADDR));
  EXPECT_EQ(-1, sim_exp_read(&e.x, 0x26));
}

TEST(SimExpander, BackpackMappingFromATable) {
  // a common backpack: P0 RS, P1 RW, P2 E, P3 backlight, P4-P7 D4-D7
  SIM_WIRING w = sim_wiring_i2c();
  const char *map[][2] = {{"RS", "DB0"}, {"RW", "DB1"}, {"ENABLE", "DB2"}, {"BACKLIGHT", "DB3"}, {"D4", "DB4"}, {"D5", "DB5"}, {"D6", "DB6"}, {"D7", "DB7"}};
  for (auto &m : map) ASSERT_EQ(0, sim_wiring_set(&w, m[0], m[1], 0));
  Exp e(w);
  auto nib = [&](int rs, uint8_t n) {
    uint8_t v = (uint8_t)((n << 4) | 0x08 | (rs ? 1 : 0));
    const uint8_t b[3] = {v, (uint8_t)(v | 0x04), v};
    EXPECT_EQ(0, sim_exp_write(&e.x, ADDR, b, 3));
  };
  const uint8_t n[4] = {3, 3, 3, 2};
  const uint64_t wt[4] = {4100, 100, 4100, 100};
  for (int i = 0; i < 4; i++) {
    nib(0, n[i]);
    e.us(wt[i]);
  }
  const uint8_t cmds[3] = {0x28, 0x0c, 0x01};
  for (uint8_t c : cmds) {
    nib(0, c >> 4);
    nib(0, c & 0x0f);
    e.us(1600);
  }
  nib(1, 'K' >> 4);
  nib(1, 'K' & 0x0f);
  EXPECT_EQ('K', sim_lcd_row(&e.lcd, 0)[0]);
  EXPECT_EQ(1, e.lcd.backlight);
  EXPECT_EQ(0, sim_exp_byte(&e.x, ADDR, 0x00));
  EXPECT_EQ(0, e.lcd.backlight);
  EXPECT_EQ(0u, sim_lcd_violations(&e.lcd)) << sim_lcd_violation_text(&e.lcd);
}

}  // namespace
