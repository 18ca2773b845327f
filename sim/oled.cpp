/*
 * Takes I2C writes apart into command and data bytes, keeps the registers and display RAM they
 * change, and renders the panel from that state. sim_oled_init comes first, as it picks the
 * controller type that decides which commands exist and how the RAM pointer moves. In a write, the
 * control byte routes what follows either to the command decoder, which collects arguments before
 * executing, or to the RAM at the current pointer. The pixel function works back from each glass
 * position to a RAM bit, and the text and dump functions read its result. Refused input is
 * recorded as a violation and decoding goes on with the next command or write.
 */
#include "sim/oled.h"

#include <stdio.h>
#include <string.h>

#include "sim/font_a00.h"

static const size_t VIOLATIONS_KEPT = 64;

const char *sim_oled_name(int type) {
  return type == SIM_OLED_SH1106 ? "SH1106" : type == SIM_OLED_SSD1306 ? "SSD1306"
                                                                       : "none";
}

// Both numbers are passed to every format; one with a single placeholder ignores the second. The
// count keeps rising after the list is full.
static void refuse(SIM_OLED *o, const char *fmt, int a, int b = 0) {
  char buf[160];
  snprintf(buf, sizeof buf, fmt, a, b);
  o->violations++;
  if (o->violation_list.size() < VIOLATIONS_KEPT) o->violation_list.push_back(buf);
}

void sim_oled_init(SIM_OLED *o, int type, int height, int addr) {
  *o = SIM_OLED();
  o->type = type;
  o->height = height == 32 ? 32 : 64;
  o->ram_cols = type == SIM_OLED_SH1106 ? 132 : 128;
  o->addr = addr;
  o->pump = type == SIM_OLED_SH1106;  // the SH1106's DC-DC is on after reset, the SSD1306's pump off
  if (type == SIM_OLED_SH1106) o->contrast = 0x80;
  // the RAM holds noise after power-on
  uint32_t seed = 0x2545f491u;
  for (auto &page : o->ram)
    for (uint8_t &b : page) {
      // The fixed start value gives the same pattern at every init, so runs can be repeated. The
      // product wraps modulo 2^32.
      seed = seed * 1103515245u + 12345u;
      b = (uint8_t)(seed >> 16);
    }
}

static uint64_t bit_ns(const SIM_OLED *o) {
  return o->bit_rate ? 1000000000ULL / o->bit_rate : 0;
}

// Start, address and n bytes, each with its acknowledge, and the stop condition.
static void bus_time(SIM_OLED *o, size_t n, uint64_t t_ns) {
  // A transfer asked for while the bus is still occupied starts when the previous one ends. Two
  // bytes at 400 kHz take 2 + 9 * 3 = 29 bit times of 2500 ns, or 72500 ns.
  uint64_t t = t_ns > o->bus_free ? t_ns : o->bus_free;
  o->bus_free = t + bit_ns(o) * (2 + 9 * (n + 1));
}

int sim_oled_quick(SIM_OLED *o, int addr, uint64_t t_ns) {
  bus_time(o, 0, t_ns);
  return addr == o->addr ? 0 : -1;
}

// Argument bytes a command takes; -1 for a byte that is no command of the controller.
static int arg_count(const SIM_OLED *o, int c) {
  if (c <= 0x1f || (c >= 0x40 && c <= 0x7f) || (c >= 0xb0 && c <= 0xb7) || c == 0xa0 || c == 0xa1 ||
      (c >= 0xa4 && c <= 0xa7) || c == 0xae || c == 0xaf || (c >= 0xc0 && c <= 0xcf) || c == 0xe3)
    return 0;
  if (c == 0x81 || c == 0xa8 || c == 0xd3 || c == 0xd5 || c == 0xd9 || c == 0xda || c == 0xdb) return 1;
  // This branch always returns, so the addressing, window, charge pump and scroll commands below
  // are unknown to the SH1106.
  if (o->type == SIM_OLED_SH1106) {
    if ((c >= 0x30 && c <= 0x33) || c == 0xe0 || c == 0xee) return 0;
    if (c == 0xad) return 1;
    return -1;
  }
  switch (c) {
  case 0x20:
  case 0x8d:
    return 1;
  case 0x21:
  case 0x22:
  case 0xa3:
    return 2;
  // Scrolling has no effect here, but its arguments must still be counted or they would be decoded
  // as commands.
  case 0x26:
  case 0x27:
    return 6;
  case 0x29:
  case 0x2a:
    return 5;
  case 0x2e:
  case 0x2f:
    return 0;
  }
  return -1;
}

static void page_column(SIM_OLED *o) {
  // High nibble 8 and low nibble 3 give column 131, the last one on the SH1106. A refused column
  // leaves the pointer where it was.
  int col = o->col_hi << 4 | o->col_lo;
  if (col < o->ram_cols)
    o->col = col;
  else
    refuse(o, "column %d beyond the RAM's %d columns", col, o->ram_cols);
}

// A complete command with its arguments a[].
static void execute(SIM_OLED *o, int c, const uint8_t *a) {
  // a is null for commands without arguments, so a branch may read only as many bytes as arg_count
  // announces for its opcode.
  int ssd = o->type == SIM_OLED_SSD1306;
  int paging = !ssd || o->mode == 2;  // the column nibbles and page command work in page mode only
  if (c <= 0x0f) {
    // The nibble is stored in every mode but moves the pointer only in page mode.
    o->col_lo = c;
    if (paging) page_column(o);
  } else if (c <= 0x1f) {
    // a column beyond the RAM is refused, whatever the low nibble
    if ((c & 0x0f) << 4 >= o->ram_cols)
      refuse(o, "column high nibble 0x%02x beyond the RAM", c);
    else
      o->col_hi = c & 0x0f;
    if (paging) page_column(o);
  } else if (c >= 0x40 && c <= 0x7f) {
    o->start_line = c & 0x3f;
  } else if (c >= 0xb0 && c <= 0xb7) {
    if (paging) o->page = c & 7;
  } else if (c == 0x20) {
    if ((a[0] & 3) == 3)
      refuse(o, "addressing mode %d is invalid", a[0] & 3);
    else
      o->mode = a[0] & 3;
  } else if (c == 0x21) {
    // An accepted window also puts the pointer at its first column. A refused one changes neither
    // window nor pointer.
    if (a[0] > 127 || a[1] > 127)
      refuse(o, "column window %d..%d beyond column 127", a[0], a[1]);
    else
      o->col = o->col_start = a[0], o->col_end = a[1];
  } else if (c == 0x22) {
    if (a[0] > 7 || a[1] > 7)
      refuse(o, "page window %d..%d beyond page 7", a[0], a[1]);
    else
      o->page = o->page_start = a[0], o->page_end = a[1];
  } else if (c == 0x81) {
    o->contrast = a[0];
  } else if (c == 0x8d) {
    // Only bit 2 may vary: 0x14 switches the pump on, 0x10 off.
    if ((a[0] & ~0x04) != 0x10)
      refuse(o, "charge pump setting 0x%02x is invalid", a[0]);
    else
      o->pump = (a[0] >> 2) & 1;
  } else if (c == 0xad) {
    if ((a[0] & ~0x01) != 0x8a)
      refuse(o, "DC-DC setting 0x%02x is invalid", a[0]);
    else
      o->pump = a[0] & 1;
  } else if (c == 0xa0 || c == 0xa1) {
    o->seg_remap = c & 1;
  } else if (c == 0xa4 || c == 0xa5) {
    o->entire = c & 1;
  } else if (c == 0xa6 || c == 0xa7) {
    o->inverse = c & 1;
  } else if (c == 0xa8) {
    if (a[0] < 15 || a[0] > 63)
      refuse(o, "multiplex ratio %d is invalid (16 to 64)", a[0] + 1);
    else
      o->mux = a[0];
  } else if (c == 0xae || c == 0xaf) {
    o->on = c & 1;
  } else if (c >= 0xc0 && c <= 0xcf) {
    // Bit 3 alone selects the direction: 0xc0 is normal, 0xc8 remapped.
    o->com_remap = (c >> 3) & 1;
  } else if (c == 0xd3) {
    if (a[0] > 63)
      refuse(o, "display offset %d beyond 63", a[0]);
    else
      o->offset = a[0];
  } else if (c == 0xda) {
    if ((a[0] & ~0x30) != 0x02)
      refuse(o, "COM pins setting 0x%02x is invalid", a[0]);
    else
      o->com_pins = a[0];
  }
  // clock, pre-charge, VCOM level, pump voltage, scrolling and NOP change nothing shown here
}

static void command_byte(SIM_OLED *o, uint8_t b) {
  // Once a command waits for arguments, the next command bytes are taken as such whatever their
  // value. The state lives in the module, so arguments may also arrive in a later write.
  if (o->pending >= 0) {
    o->args[o->got++] = b;
    if (o->got < o->need) return;
    int c = o->pending;
    // Cleared before executing, so that the next byte starts a new command.
    o->pending = -1;
    execute(o, c, o->args);
    return;
  }
  int n = arg_count(o, b);
  if (n < 0) {
    refuse(o, o->type == SIM_OLED_SH1106 ? "command 0x%02x is unknown to the SH1106" : "command 0x%02x is unknown to the SSD1306",
           b);
    return;
  }
  if (n == 0) {
    execute(o, b, nullptr);
    return;
  }
  o->pending = b;
  o->need = n;
  o->got = 0;
}

static void data_byte(SIM_OLED *o, uint8_t b) {
  if (o->pending >= 0) {
    // The unfinished command is dropped, but the data byte is still stored.
    refuse(o, "data while command 0x%02x waits for its arguments", o->pending);
    o->pending = -1;
  }
  if (o->type == SIM_OLED_SH1106) {
    if (o->col < o->ram_cols) o->ram[o->page][o->col++] = b;
    return;  // the column address stops at the end of the RAM
  }
  o->ram[o->page][o->col] = b;
  // Horizontal mode fills a page of the window, then moves to the next; after the last page it
  // returns to the first. Vertical mode does the same with columns and pages exchanged.
  if (o->mode == 0) {
    if (++o->col > o->col_end) {
      o->col = o->col_start;
      if (++o->page > o->page_end) o->page = o->page_start;
    }
  } else if (o->mode == 1) {
    if (++o->page > o->page_end) {
      o->page = o->page_start;
      if (++o->col > o->col_end) o->col = o->col_start;
    }
  } else if (++o->col > 127) {
    // Page mode returns to the column set by the nibbles and stays on the same page.
    page_column(o);
  }
}

int sim_oled_write(SIM_OLED *o, int addr, const uint8_t *b, size_t n, uint64_t t_ns) {
  bus_time(o, n, t_ns);
  if (addr != o->addr) return -1;
  o->writes++;
  o->bytes += n;
  size_t i = 0;
  // Example: 0x80 0xaf 0x40 followed by data executes one command, and the second control byte
  // then makes all the rest data.
  while (i < n) {
    uint8_t control = b[i++];
    if (control & 0x3f) {
      // The address was acknowledged, so the call still returns 0, but the remaining bytes are
      // ignored.
      refuse(o, "control byte 0x%02x: the low six bits must be 0", control);
      return 0;
    }
    int data = control & 0x40, last = !(control & 0x80);
    // Co 0: every further byte of the write is of that kind; Co 1: one byte, then a control byte
    size_t end = last ? n : (i < n ? i + 1 : n);
    for (; i < end; i++) data ? data_byte(o, b[i]) : command_byte(o, b[i]);
  }
  return 0;
}

std::vector<uint8_t> sim_oled_pixels(const SIM_OLED *o) {
  int w = o->width, h = o->height;
  std::vector<uint8_t> px((size_t)w * (size_t)h, 0);
  if (!o->on || !o->pump) return px;  // no panel voltage without the pump or DC-DC
  int n = o->mux + 1;
  int panel_alt = h == 64;  // how the glass is wired to the COM pins
  for (int y = 0; y < h; y++) {
    // the glass is mounted upside down: its top row is on the last COM pin
    int k = h - 1 - y;
    int j = k;
    // When the pin setting differs from the glass wiring, even and odd rows come from different
    // halves: with n = 64, k = 3 gives 32 + 1 = 33.
    if (((o->com_pins >> 4) & 1) != panel_alt) j = panel_alt ? (k % 2) * (n / 2) + k / 2 : (k % 2 ? n / 2 + k / 2 : k / 2);
    if (o->com_pins & 0x20) j = (j + n / 2) % n;
    if (j >= n) continue;  // not driven with this multiplex ratio
    int line = o->com_remap ? n - 1 - j : j;
    int row = (line + o->offset + o->start_line) % 64;
    for (int x = 0; x < w; x++) {
      // The SH1106 panel uses the middle 128 of 132 columns: with remap on, x = 0 gives segment
      // 129 and RAM column 131 - 129 = 2.
      int seg = w - 1 - x + (o->type == SIM_OLED_SH1106 ? 2 : 0);
      int col = o->seg_remap ? o->ram_cols - 1 - seg : seg;
      // The entire-display setting overrides both RAM and inversion.
      int lit = o->entire || (((o->ram[row / 8][col] >> (row % 8)) & 1) ^ o->inverse);
      px[(size_t)y * (size_t)w + (size_t)x] = (uint8_t)lit;
    }
  }
  return px;
}

std::vector<std::string> sim_oled_text(const SIM_OLED *o) {
  std::vector<uint8_t> px = sim_oled_pixels(o);
  std::vector<std::string> text;
  for (int r = 0; r < o->height / 8; r++) {
    std::string line;
    for (int c = 0; c < o->width / 6; c++) {
      uint8_t cell[8] = {};
      int gap = 0;
      for (int y = 0; y < 8; y++)
        for (int x = 0; x < 6; x++) {
          int lit = px[(size_t)(r * 8 + y) * (size_t)o->width + (size_t)(c * 6 + x)];
          // The leftmost pixel ends up in bit 4, the layout the font rows are compared in. The
          // sixth column has to be dark, so a lit pixel there rules out any match.
          if (x < 5)
            cell[y] = (uint8_t)(cell[y] << 1 | lit);
          else
            gap |= lit;
        }
      int found = -1;
      uint8_t g[8];
      // The lowest matching code wins when several glyphs look the same.
      for (int code = 0x20; code <= 0xff && found < 0 && !gap; code++) {
        font_a00(code, g);
        if (memcmp(g, cell, 8) == 0) found = code;
      }
      line += found < 0 ? '?' : (char)found;
    }
    text.push_back(line);
  }
  return text;
}

std::string sim_oled_dump(const SIM_OLED *o) {
  static const char *const MODES[] = {"horizontal", "vertical", "page", "?"};
  char buf[256];
  snprintf(buf, sizeof buf,
           "oled %s %dx%d address 0x%02x: display %s, %s, contrast %d, %s%s, segments %s, COM scan %s, "
           "multiplex %d, addressing %s\n",
           sim_oled_name(o->type), o->width, o->height, o->addr, o->on ? "on" : "off",
           o->type == SIM_OLED_SH1106 ? (o->pump ? "DC-DC on" : "DC-DC off") : (o->pump ? "pump on" : "pump off"),
           o->contrast, o->inverse ? "inverse" : "normal", o->entire ? ", entire display on" : "",
           o->seg_remap ? "remapped" : "normal", o->com_remap ? "remapped" : "normal", o->mux + 1,
           o->type == SIM_OLED_SH1106 ? "page" : MODES[o->mode & 3]);
  std::string s = buf;
  snprintf(buf, sizeof buf, "writes %lu, bytes %lu, violations %lu\n", o->writes, o->bytes, o->violations);
  s += buf;
  for (const std::string &v : o->violation_list) s += "  " + v + "\n";
  for (const std::string &line : sim_oled_text(o)) s += "|" + line + "|\n";
  std::vector<uint8_t> px = sim_oled_pixels(o);
  for (int y = 0; y < o->height; y++) {
    for (int x = 0; x < o->width; x++) s += px[(size_t)y * (size_t)o->width + (size_t)x] ? '#' : '.';
    s += '\n';
  }
  return s;
}
