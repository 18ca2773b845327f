// A graphic OLED module on I2C, written from the SSD1306 and SH1106 datasheets: the
// control byte (Co, D/C#), the command decoder with its argument bytes, the display RAM
// (128 or 132 columns of 8 pages), the SSD1306's horizontal, vertical and page addressing
// with column and page windows, the SH1106's page addressing, segment remap, COM scan
// direction and pin layout, start line, offset, contrast, inversion, display on/off and
// the charge pump. What it would not accept it refuses and reports as a violation.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum { SIM_OLED_NONE = 0,
       SIM_OLED_SSD1306 = 1,
       SIM_OLED_SH1106 = 2 };

struct SIM_OLED {
  int type = SIM_OLED_NONE;
  int width = 128, height = 64;  // the panel, in pixels
  int ram_cols = 128;            // 132 on the SH1106
  int addr = 0x3c;
  uint8_t ram[8][132] = {};

  // registers (reset values of the datasheets)
  int mode = 2;                // SSD1306 memory addressing: 0 horizontal, 1 vertical, 2 page
  int col = 0, page = 0;       // RAM pointer
  int col_lo = 0, col_hi = 0;  // page-mode column start, as its two nibbles
  int col_start = 0, col_end = 127, page_start = 0, page_end = 7;
  int contrast = 0x7f;
  int on = 0, inverse = 0, entire = 0;
  int seg_remap = 0, com_remap = 0;
  int mux = 63;  // multiplex ratio - 1
  int offset = 0, start_line = 0;
  int com_pins = 0x12;
  int pump = 0;  // SSD1306 charge pump (off after reset); SH1106 DC-DC (on)

  // the command in progress: its opcode and the argument bytes still expected
  int pending = -1, need = 0, got = 0;
  uint8_t args[8] = {};

  uint32_t bit_rate = 400000;           // SCL; 0 untimed
  uint64_t bus_free = 0;                // when the last transfer ended
  unsigned long writes = 0, bytes = 0;  // I2C writes acknowledged, bytes after the address
  unsigned long violations = 0;
  std::vector<std::string> violation_list;  // the first 64
};

/// A module of the given controller and panel height (64 or 32); RAM left as after power-on (random,
/// here a pattern), so that what the driver does not clear shows.
void sim_oled_init(SIM_OLED *o, int type, int height, int addr);
/// SMBus quick write (probe): 0 when the address acknowledges, -1 when not.
int sim_oled_quick(SIM_OLED *o, int addr, uint64_t t_ns);
/// One I2C write of n bytes after the address, starting at t_ns: 0, or -1 when not acknowledged.
int sim_oled_write(SIM_OLED *o, int addr, const uint8_t *b, size_t n, uint64_t t_ns);
/// The panel as seen upright by its user: width x height bytes, 1 lit.
std::vector<uint8_t> sim_oled_pixels(const SIM_OLED *o);
/// Text of the panel's 6x8 character cells read back through the A00 font: one line per cell
/// row, a cell that shows no glyph exactly is '?', a dark one a blank.
std::vector<std::string> sim_oled_text(const SIM_OLED *o);
/// Compact multi-line state: controller, registers, violations, the text and the pixels.
std::string sim_oled_dump(const SIM_OLED *o);
/// Name of the controller type.
const char *sim_oled_name(int type);
