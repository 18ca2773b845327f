// velmora-sim's pictures: the A00 ROM font, the glass as pixels, the text dump and
// the PNG file (checked by decoding its stored blocks and checksums).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/font_a00.h"
#include "sim/png.h"
#include "sim/render.h"

namespace {

// Returns the eight rows top to bottom as ints, so that gtest compares and prints them as numbers.
// Bit 4 is the leftmost of the five dots.
std::vector<int> glyph(int code) {
  uint8_t g[8];
  sim_font_a00(code, g);
  return std::vector<int>(g, g + 8);
}

// PNG integers are big-endian. Each char goes through uint8_t first, since a signed char above
// 0x7f would otherwise sign-extend and set the higher bytes.
uint32_t be32(const std::string &s, size_t at) {
  return (uint32_t)(uint8_t)s[at] << 24 | (uint32_t)(uint8_t)s[at + 1] << 16 | (uint32_t)(uint8_t)s[at + 2] << 8 |
         (uint8_t)s[at + 3];
}

// A module on a parallel port with the text written straight into its DDRAM.
void show(SIM_DEVICE *d, int cols, int rows, const std::string &row0) {
  sim_lcd_init(&d->lcd, cols, rows, 1, nullptr);
  SIM_WIRING w = sim_wiring_parport(8);
  sim_dev_init(d, SIM_BUS_PARPORT, 8, &w, 0x27);
  // No init commands are sent here, so the display-on and two-line flags are set by hand.
  d->lcd.hd[0].display = 1;
  d->lcd.hd[0].n = 1;
  // Cells after row0 read as blanks. The copy below has no bounds check, so row0 must fit in the
  // DDRAM.
  memset(d->lcd.hd[0].ddram, ' ', sizeof d->lcd.hd[0].ddram);
  memcpy(d->lcd.hd[0].ddram, row0.data(), row0.size());
}

}  // namespace

TEST(Font, RomCharactersOfTheA00Table) {
  EXPECT_EQ(glyph('A'), (std::vector<int>{0x0e, 0x11, 0x11, 0x11, 0x1f, 0x11, 0x11, 0}));
  EXPECT_EQ(glyph(0x5c), (std::vector<int>{0x11, 0x0a, 0x1f, 0x04, 0x1f, 0x04, 0x04, 0}));  // yen
  EXPECT_EQ(glyph(0x7e), (std::vector<int>{0, 0x04, 0x02, 0x1f, 0x02, 0x04, 0, 0}));        // arrow
  EXPECT_EQ(glyph(0xff), std::vector<int>(8, 0x1f));
  EXPECT_EQ(glyph(0xe7)[7], 0x0e);  // g reaches into the eighth row
  // blank: the user characters, 0x10-0x1f, 0x80-0xa0, 0xfe and the space
  for (int c : {0x00, 0x07, 0x10, 0x1f, 0x20, 0x80, 0x9f, 0xa0, 0xfe, 0x100, -1})
    EXPECT_EQ(glyph(c), std::vector<int>(8, 0)) << c;
  // everything else the ROM has is drawn, within five columns
  for (int c = 0x21; c <= 0xfd; c++) {
    if (c >= 0x80 && c <= 0xa0)
      continue;
    std::vector<int> g = glyph(c);
    int any = 0;
    for (int r : g) {
      // A bit above 0x1f would lie outside the five-dot cell.
      EXPECT_EQ(r & ~0x1f, 0) << c;
      any |= r;
    }
    EXPECT_NE(any, 0) << "code 0x" << std::hex << c;
  }
}

TEST(Render, GlassShowsRomAndUserCharactersAndTheDump) {
  static SIM_DEVICE d;
  // The text is "A" and user character 1, whose pattern goes to CGRAM byte 8 because each
  // character takes eight bytes.
  show(&d, 16, 2, std::string("A\x01", 2));
  uint8_t user[8] = {0x1f, 0, 0x1f, 0, 0x1f, 0, 0x1f, 0};
  memcpy(d.lcd.hd[0].cgram + 8, user, 8);

  SIM_VIEW v;
  sim_view(&d, &v);
  ASSERT_EQ(v.px.size(), (size_t)(16 * 5 * 2 * 8));
  // Packs five dots of the top text row into a number, leftmost dot highest. Cell 1 at y 0 reads
  // px[5] to px[9]; all lit gives 0x1f, as in user[0].
  auto row_bits = [&](int cell, int y) {
    int bits = 0;
    for (int x = 0; x < 5; x++)
      bits = bits << 1 | v.px[(size_t)y * 80 + (size_t)(cell * 5 + x)];
    return bits;
  };
  for (int y = 0; y < 8; y++) {
    EXPECT_EQ(row_bits(0, y), glyph('A')[(size_t)y]) << y;
    EXPECT_EQ(row_bits(1, y), user[y]) << y;
    EXPECT_EQ(row_bits(2, y), 0);
  }
  EXPECT_EQ(v.backlight, -1);
  EXPECT_EQ(v.gpo_wired, 0);

  // a display switched off shows nothing
  SIM_VIEW off;
  d.lcd.hd[0].display = 0;
  sim_view(&d, &off);
  EXPECT_EQ(off.px, std::vector<uint8_t>(off.px.size(), 0));
  EXPECT_FALSE(sim_view_same(&v, &off));

  std::string dump = sim_render_dump(&d, 1);
  EXPECT_EQ(dump.substr(0, dump.find("LCD ")),
            "bus parport 8-bit, clients 1\nbacklight not wired\ngpo not wired\n");
  // The dump still lists the DDRAM text while the display is off: the user character prints as ?
  // and is spelled out by column and code.
  EXPECT_NE(dump.find(" 0 |A?              | (off) [1]=0x01\n"), std::string::npos) << dump;
}

TEST(Png, StoredDeflateWithValidChecks) {
  EXPECT_EQ(sim_crc32(0, (const uint8_t *)"123456789", 9), 0xcbf43926u);
  EXPECT_EQ(sim_adler32(1, (const uint8_t *)"Wikipedia", 9), 0x11e60398u);

  // wide enough that the image data needs more than one stored block
  int w = 200, h = 120;
  // Each row is 600 bytes plus a filter byte, so 120 rows make 72120 bytes, more than the 65535 a
  // stored block can hold.
  std::vector<uint8_t> rgb((size_t)w * h * 3);
  for (size_t i = 0; i < rgb.size(); i++)
    rgb[i] = (uint8_t)(i * 7);
  std::string png = sim_png_encode(w, h, rgb.data());
  ASSERT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));

  std::string idat;
  size_t at = 8;
  std::vector<std::string> types;
  while (at + 12 <= png.size()) {
    uint32_t len = be32(png, at);
    std::string type = png.substr(at + 4, 4);
    types.push_back(type);
    // The CRC covers type and data but not the length field, hence len + 4 bytes starting at the
    // type.
    EXPECT_EQ(sim_crc32(0, (const uint8_t *)png.data() + at + 4, len + 4), be32(png, at + 8 + len)) << type;
    if (type == "IHDR") {
      EXPECT_EQ(be32(png, at + 8), (uint32_t)w);
      EXPECT_EQ(be32(png, at + 12), (uint32_t)h);
      // Bit depth 8, colour type 2 (RGB), then default compression and filter, no interlacing.
      EXPECT_EQ(png.substr(at + 16, 5), std::string("\x08\x02\x00\x00\x00", 5));
    }
    if (type == "IDAT")
      idat += png.substr(at + 8, len);
    at += 12 + len;
  }
  EXPECT_EQ(at, png.size());
  EXPECT_EQ(types, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));

  // inflate the stored blocks by hand
  ASSERT_GE(idat.size(), 6u);
  // A zlib header is valid only if its two bytes, read big-endian, are a multiple of 31.
  EXPECT_EQ(((uint8_t)idat[0] * 256 + (uint8_t)idat[1]) % 31, 0);
  std::string raw;
  size_t p = 2;
  int blocks = 0, final = 0;
  while (!final && p + 5 <= idat.size()) {
    final = idat[p] & 1;
    EXPECT_EQ(idat[p] & 6, 0);  // stored
    // The length is little-endian, unlike the PNG fields, and is followed by its one's complement,
    // so the XOR must be 0xffff.
    size_t n = (uint8_t)idat[p + 1] | (uint8_t)idat[p + 2] << 8;
    size_t nn = (uint8_t)idat[p + 3] | (uint8_t)idat[p + 4] << 8;
    EXPECT_EQ(n ^ nn, 0xffffu);
    raw += idat.substr(p + 5, n);
    p += 5 + n;
    blocks++;
  }
  EXPECT_TRUE(final);
  EXPECT_GT(blocks, 1);
  // Only the big-endian Adler-32 of the uncompressed bytes may follow the final block.
  ASSERT_EQ(p + 4, idat.size());
  EXPECT_EQ(sim_adler32(1, (const uint8_t *)raw.data(), raw.size()), be32(idat, p));
  ASSERT_EQ(raw.size(), (size_t)h * (w * 3 + 1));
  for (int y = 0; y < h; y++) {
    // Filter type 0 leaves the row unchanged, so its pixels can be compared directly with the
    // input.
    EXPECT_EQ(raw[(size_t)y * (w * 3 + 1)], 0);
    EXPECT_EQ(0, memcmp(raw.data() + (size_t)y * (w * 3 + 1) + 1, rgb.data() + (size_t)y * w * 3, (size_t)w * 3));
  }
}
