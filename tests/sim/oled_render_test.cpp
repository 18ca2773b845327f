// How velmora-sim shows an OLED: half blocks in the terminal, pixels in the screenshot.
#include "sim/oled_render.h"

#include <gtest/gtest.h>

#include "sim/server.h"

namespace {

TEST(OledRender, HalfBlocksAndPixelsAtTheContrast) {
  static SIM_DEVICE d;
  sim_dev_init_oled(&d, SIM_OLED_SSD1306, 32, 0x3c);
  const uint8_t on[] = {0x00, 0xa8, 0x1f, 0xda, 0x02, 0xa1, 0xc8, 0x8d, 0x14, 0x81, 0xff, 0xaf};
  ASSERT_EQ(sim_oled_write(&d.oled, 0x3c, on, sizeof on, 0), 0);
  for (auto &page : d.oled.ram)
    for (uint8_t &b : page) b = 0;
  d.oled.ram[0][0] = 0x01;  // the top left pixel
  d.oled.ram[0][1] = 0x03;  // and the two below each other next to it
  SIM_VIEW v;
  sim_view(&d, &v);
  EXPECT_EQ(v.pw, 128);
  EXPECT_EQ(v.ph, 32);
  std::string s = sim_render_ansi(&v, "t", "s");
  // the margin, then upper half, full block, blanks
  EXPECT_NE(s.find("  \u2580\u2588 "), std::string::npos);
  EXPECT_EQ(s.find("\u2584"), std::string::npos);
  int w, h;
  std::vector<uint8_t> rgb;
  sim_render_rgb(&v, 3, &w, &h, &rgb);
  EXPECT_EQ(w, (128 + 4) * 3);
  EXPECT_EQ(h, (32 + 4) * 3);
  auto px = [&](int x, int y) { return rgb[((size_t)y * (size_t)w + (size_t)x) * 3]; };
  uint8_t bright = px(2 * 3, 2 * 3), dark = px(4 * 3, 2 * 3);
  EXPECT_GT(bright, 200);
  EXPECT_LT(dark, 40);
  // a lower contrast dims the lit pixels, a dark display shows none
  const uint8_t dim[] = {0x00, 0x81, 0x10};
  ASSERT_EQ(sim_oled_write(&d.oled, 0x3c, dim, sizeof dim, 0), 0);
  sim_view(&d, &v);
  sim_render_rgb(&v, 3, &w, &h, &rgb);
  EXPECT_LT(px(2 * 3, 2 * 3), bright);
  EXPECT_GT(px(2 * 3, 2 * 3), dark);
  const uint8_t off[] = {0x00, 0xae};
  ASSERT_EQ(sim_oled_write(&d.oled, 0x3c, off, sizeof off, 0), 0);
  sim_view(&d, &v);
  EXPECT_EQ(sim_render_ansi(&v, "t", "s").find("\u2580"), std::string::npos);
  EXPECT_NE(sim_render_dump(&d, 1).find("bus i2c address 0x3c, clients 1\noled SSD1306 128x32"), std::string::npos);
}

}  // namespace
