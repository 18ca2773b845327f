// The OLED model: how it takes command and data streams, its addressing, its panel
// mapping and what it refuses.
#include "sim/oled.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

typedef std::vector<uint8_t> Bytes;

void send(SIM_OLED *o, const Bytes &b) {
  ASSERT_EQ(sim_oled_write(o, 0x3c, b.data(), b.size(), 0), 0);
}

// A module switched on the way the usual one is mounted, its RAM cleared.
SIM_OLED usual(int type, int height = 64) {
  SIM_OLED o;
  sim_oled_init(&o, type, height, 0x3c);
  send(&o, {0x00, 0xa8, (uint8_t)(height - 1), 0xda, (uint8_t)(height == 64 ? 0x12 : 0x02), 0xa1, 0xc8, 0xaf});
  if (type == SIM_OLED_SSD1306) send(&o, {0x00, 0x8d, 0x14});
  for (auto &page : o.ram)
    for (uint8_t &b : page) b = 0;
  return o;
}

int lit(const SIM_OLED &o, int x, int y) {
  return sim_oled_pixels(&o)[(size_t)y * (size_t)o.width + (size_t)x];
}

TEST(Oled, RefusesWhatTheControllerWouldNotAccept) {
  struct Case {
    int type;
    Bytes write;
    const char *violation;
  } cases[] = {
      {SIM_OLED_SH1106, {0x00, 0x21, 0x00, 0x7f}, "command 0x21 is unknown to the SH1106"},
      {SIM_OLED_SH1106, {0x00, 0x20, 0x00}, "command 0x20 is unknown to the SH1106"},
      {SIM_OLED_SSD1306, {0x00, 0xa8, 0x05}, "multiplex ratio 6 is invalid (16 to 64)"},
      {SIM_OLED_SSD1306, {0x00, 0x20, 0x03}, "addressing mode 3 is invalid"},
      {SIM_OLED_SSD1306, {0x00, 0x22, 0x00, 0x08}, "page window 0..8 beyond page 7"},
      {SIM_OLED_SSD1306, {0x00, 0x8d, 0x15}, "charge pump setting 0x15 is invalid"},
      {SIM_OLED_SSD1306, {0x00, 0xb8}, "command 0xb8 is unknown to the SSD1306"},
      {SIM_OLED_SSD1306, {0x01, 0xae}, "control byte 0x01: the low six bits must be 0"},
  };
  for (const Case &c : cases) {
    SIM_OLED o = usual(c.type);
    SIM_OLED before = o;
    send(&o, c.write);
    ASSERT_EQ(o.violations, 1u) << c.violation;
    EXPECT_EQ(o.violation_list[0], c.violation);
    EXPECT_EQ(o.mux, before.mux) << c.violation;
    EXPECT_EQ(o.mode, before.mode) << c.violation;
    EXPECT_EQ(o.page_end, before.page_end) << c.violation;
    EXPECT_EQ(o.pump, before.pump) << c.violation;
    EXPECT_EQ(o.on, 1) << c.violation;  // nothing after a bad control byte is taken
  }
  // what follows an unknown command is read as commands: the SSD1306's column window
  // on an SH1106 sets the column to 0 and the start line to 63
  SIM_OLED o = usual(SIM_OLED_SH1106);
  send(&o, {0x00, 0x21, 0x00, 0x7f});
  EXPECT_EQ(o.start_line, 63);
}

TEST(Oled, SSD1306AddressingModesFillTheirWindows) {
  SIM_OLED o = usual(SIM_OLED_SSD1306);
  send(&o, {0x00, 0x20, 0x00, 0x21, 10, 12, 0x22, 1, 2});  // horizontal: across, then down, then round
  send(&o, {0x40, 1, 2, 3, 4, 5, 6, 7});
  EXPECT_EQ((Bytes{o.ram[1][10], o.ram[1][11], o.ram[1][12], o.ram[2][10], o.ram[2][11], o.ram[2][12]}),
            (Bytes{7, 2, 3, 4, 5, 6}));
  send(&o, {0x00, 0x20, 0x01, 0x21, 20, 21, 0x22, 3, 4});  // vertical: down, then across
  send(&o, {0x40, 1, 2, 3});
  EXPECT_EQ((Bytes{o.ram[3][20], o.ram[4][20], o.ram[3][21]}), (Bytes{1, 2, 3}));
  send(&o, {0x00, 0x20, 0x02, 0xb5, 0x0e, 0x17});  // page: from column 0x7e to the end, then back
  send(&o, {0x40, 8, 9, 10});
  EXPECT_EQ((Bytes{o.ram[5][126], o.ram[5][127], o.ram[5][126]}), (Bytes{10, 9, 10}));
  EXPECT_EQ(o.ram[6][0], 0);
  EXPECT_EQ(o.violations, 0u);
}

TEST(Oled, ControlBytesWithContinuationMixCommandsAndData) {
  SIM_OLED o = usual(SIM_OLED_SSD1306);
  send(&o, {0x00, 0x20, 0x02});
  // Co 1: one command, one command, then data to the end of the write
  send(&o, {0x80, 0xb3, 0x80, 0x04, 0x40, 0xaa, 0x55});
  EXPECT_EQ(o.ram[3][4], 0xaa);
  EXPECT_EQ(o.ram[3][5], 0x55);
  EXPECT_EQ(o.violations, 0u);
}

TEST(Oled, PanelMappingRemapsAndTheSH1106Offset) {
  // the usual mounting shows RAM column 0 (SH1106: 2), page 0 bit 0 at the top left
  SIM_OLED s = usual(SIM_OLED_SSD1306);
  s.ram[0][0] = 0x01;
  s.ram[7][127] = 0x80;
  EXPECT_TRUE(lit(s, 0, 0));
  EXPECT_TRUE(lit(s, 127, 63));
  SIM_OLED h = usual(SIM_OLED_SH1106);
  h.ram[0][0] = h.ram[0][1] = h.ram[0][130] = h.ram[0][131] = 0xff;  // outside the glass
  h.ram[0][2] = 0x01;
  std::vector<uint8_t> px = sim_oled_pixels(&h);
  EXPECT_EQ(std::count(px.begin(), px.end(), 1), 1);
  EXPECT_TRUE(lit(h, 0, 0));
  // normal segments and COM scan: the picture turned half way
  send(&s, {0x00, 0xa0, 0xc0});
  EXPECT_TRUE(lit(s, 127, 63));
  EXPECT_TRUE(lit(s, 0, 0));
  s.ram[7][127] = 0;
  EXPECT_FALSE(lit(s, 0, 0));
  // sequential COM pins on a panel wired for the alternative layout: every other line
  SIM_OLED a = usual(SIM_OLED_SSD1306);
  a.ram[0][0] = 0x02;  // RAM row 1
  EXPECT_TRUE(lit(a, 0, 1));
  send(&a, {0x00, 0xda, 0x02});
  EXPECT_FALSE(lit(a, 0, 1));
  // 128x32: 32 lines of COM, sequential pins
  SIM_OLED t = usual(SIM_OLED_SSD1306, 32);
  t.ram[3][5] = 0x80;
  EXPECT_TRUE(lit(t, 5, 31));
}

TEST(Oled, DarkWhenOffWithoutPumpAndInverted) {
  SIM_OLED o;
  sim_oled_init(&o, SIM_OLED_SSD1306, 64, 0x3c);
  for (auto &page : o.ram)
    for (uint8_t &b : page) b = 0;
  send(&o, {0x00, 0xa1, 0xc8, 0xaf});  // on, but the charge pump still off: no panel voltage
  send(&o, {0x00, 0xa7});
  EXPECT_FALSE(lit(o, 3, 3));
  send(&o, {0x00, 0x8d, 0x14});
  EXPECT_TRUE(lit(o, 3, 3));  // inverted: dark RAM shows lit
  send(&o, {0x00, 0xae});
  EXPECT_FALSE(lit(o, 3, 3));
  EXPECT_NE(sim_oled_dump(&o).find("display off, pump on, contrast 127, inverse"), std::string::npos);
  EXPECT_EQ(sim_oled_write(&o, 0x3d, Bytes{0x00, 0xaf}.data(), 2, 0), -1);  // not our address
  EXPECT_EQ(o.on, 0);
}

TEST(Oled, ReadsTextBackThroughTheFont) {
  SIM_OLED o = usual(SIM_OLED_SSD1306);
  // 'H' in cell 1 of row 0: A00 rows 10001 10001 10001 11111 10001 10001 10001, as page columns
  const uint8_t h[5] = {0x7f, 0x08, 0x08, 0x08, 0x7f};
  for (int x = 0; x < 5; x++) o.ram[0][6 + x] = h[x];
  o.ram[1][0] = 0x01;  // a stray pixel: no glyph
  std::vector<std::string> text = sim_oled_text(&o);
  ASSERT_EQ(text.size(), 8u);
  EXPECT_EQ(text[0], " H                   ");
  EXPECT_EQ(text[1], "?                    ");
}

TEST(Oled, AnyByteStreamStaysInsideTheRam) {
  uint32_t seed = 1;
  for (int type : {SIM_OLED_SSD1306, SIM_OLED_SH1106}) {
    SIM_OLED o = usual(type);
    for (int w = 0; w < 4000; w++) {
      Bytes b(1 + w % 40);
      for (uint8_t &v : b) v = (uint8_t)((seed = seed * 1103515245u + 12345u) >> 16);
      b[0] &= 0xc0;  // mostly good control bytes, so that commands and data get through
      send(&o, b);
      ASSERT_LE(o.col, type == SIM_OLED_SH1106 ? 132 : 127);  // the SH1106 stops past its last column
      ASSERT_LT(o.page, 8);
    }
    EXPECT_GT(o.violations, 0u);
    sim_oled_text(&o);
  }
  // the high column nibble the SSD1306 refuses does not move the column later
  SIM_OLED o = usual(SIM_OLED_SSD1306);
  send(&o, {0x00, 0x1f, 0x05});
  EXPECT_EQ(o.col, 5);
}

}  // namespace
