/*
 * Joins one to four controller models into a single module: pin levels and power go out to each
 * controller in use, and what they drive is merged back into one set of data lines. One of the two
 * init functions has to run first, because it sets the controller count and sizes that the pin,
 * power and row functions work from. To read the picture, a glass row is resolved to a controller
 * and its own row, and address_in then maps that and the column to a DDRAM address under the
 * current mode and shift. Text, cursor and dump are built on this mapping.
 */
#include "sim/lcd.h"

#include <cstdio>

// Result is 0 to m - 1 even for a negative a, where a plain % would give a negative index:
// posmod(-1, 40) is 39.
static int posmod(int a, int m) { return ((a % m) + m) % m; }

// Expects ccols and crows of the first n controllers to be filled in already. The unused slots get
// size 0, and the glass becomes the widest part by the sum of the rows. The time source and
// split16 are left as the caller set them.
static void setup(SIM_LCD *lcd, int n, const SIM_HD_CONFIG *cfg) {
  SIM_HD_CONFIG def;
  lcd->ncontrollers = n;
  lcd->cols = lcd->rows = 0;
  for (int c = 0; c < 4; c++) {
    sim_hd_init(&lcd->hd[c], cfg ? cfg : &def, c);
    if (c >= n) lcd->ccols[c] = lcd->crows[c] = 0;
  }
  for (int c = 0; c < n; c++) {
    if (lcd->ccols[c] > lcd->cols) lcd->cols = lcd->ccols[c];
    lcd->rows += lcd->crows[c];
  }
  lcd->backlight = 0;
  lcd->power = 1;
  lcd->contention = 0;
  lcd->fighting = 0;
}

// DDRAM address that controller c shows at its row crow, column col; -1 if none.
static int address_in(const SIM_LCD *lcd, int c, int crow, int col) {
  const SIM_HD *hd = &lcd->hd[c];
  int cc = lcd->ccols[c], cr = lcd->crows[c];
  if (col < 0 || col >= cc || crow < 0 || crow >= cr) return -1;
  // In 4-line mode each line has 20 characters of its own, 0x20 apart, and the shift wraps within
  // the line: at shift 1, column 19 of row 1 shows 0x20.
  if (hd->cfg.hd66712 && hd->nw) {
    if (crow > 3 || col >= 0x14) return -1;
    return crow * 0x20 + posmod(col + hd->shift, 0x14);
  }
  int line, pos;
  if (cr == 1 && cc == 16 && lcd->split16) {
    line = col >= 8;
    pos = col & 7;
  } else if (cr == 1) {
    line = 0;
    pos = col;
  } else {
    // larger modules fold one 40-character line pair: rows 2 and 3 continue rows 0 and 1
    line = crow % 2;
    pos = (crow / 2) * cc + col;
  }
  if (hd->n) {
    if (pos >= 40) return -1;
    // The shift is applied after folding, so a row pair scrolls as one 40-character ring and text
    // leaving row 2 on the left enters row 0 on the right.
    return line * 0x40 + posmod(pos + hd->shift, 40);
  }
  if (line == 1 || pos >= 80) return -1;  // 1-line mode scans only the first line
  return posmod(pos + hd->shift, 80);
}

int sim_lcd_init_sizes(SIM_LCD *lcd, int n, const int cols[], const int rows[],
                       const SIM_HD_CONFIG *cfg) {
  if (n < 1 || n > 4) return -1;
  // All sizes are checked before any is stored, so a rejected call leaves the module as it was.
  for (int c = 0; c < n; c++)
    if (cols[c] < 1 || rows[c] < 1) return -1;
  for (int c = 0; c < n; c++) {
    lcd->ccols[c] = cols[c];
    lcd->crows[c] = rows[c];
  }
  setup(lcd, n, cfg);
  return 0;
}

int sim_lcd_init(SIM_LCD *lcd, int cols, int rows, int n, const SIM_HD_CONFIG *cfg) {
  if (n < 1 || n > 4 || cols < 1 || rows < n || rows % n) return -1;
  int cc[4], cr[4];
  for (int c = 0; c < n; c++) {
    cc[c] = cols;
    cr[c] = rows / n;
  }
  return sim_lcd_init_sizes(lcd, n, cc, cr, cfg);
}

void sim_lcd_set_hook(SIM_LCD *lcd, SIM_HD_HOOK hook, void *ctx) {
  for (int c = 0; c < 4; c++) {
    lcd->hd[c].hook = hook;
    lcd->hd[c].hook_ctx = ctx;
  }
}

uint64_t sim_lcd_now(const SIM_LCD *lcd) {
  return lcd->now ? lcd->now(lcd->now_ctx) : lcd->time_ns;
}

void sim_lcd_pins(SIM_LCD *lcd, uint64_t t_ns, int rs, int rw, unsigned e_mask, uint8_t db) {
  for (int c = 0; c < lcd->ncontrollers; c++)
    sim_hd_pins(&lcd->hd[c], t_ns, rs, rw, (e_mask >> c) & 1, db);
}

uint8_t sim_lcd_drive(SIM_LCD *lcd, uint64_t t_ns, uint8_t *value) {
  uint8_t mask = 0, val = 0xff;
  int drivers = 0;
  for (int c = 0; c < lcd->ncontrollers; c++) {
    uint8_t v;
    uint8_t m = sim_hd_drive(&lcd->hd[c], t_ns, &v);
    if (!m) continue;
    drivers++;
    // Lines this controller does not drive are set to 1 here, so they cannot pull down another's
    // output. With 0x81 and 0x01 both driven on all eight lines, the result is 0x01.
    val &= (uint8_t)(v | ~m);  // where two outputs fight, the low one wins
    mask |= m;
  }
  // Only the change from one driver to several is counted, so polling during a lasting conflict
  // adds nothing. The next conflict counts once a call has seen at most one driver.
  if (drivers > 1 && !lcd->fighting) lcd->contention++;
  lcd->fighting = drivers > 1;
  *value = (uint8_t)(val & mask);
  return mask;
}

void sim_lcd_power(SIM_LCD *lcd, int on, uint64_t t_ns) {
  lcd->power = !!on;
  for (int c = 0; c < lcd->ncontrollers; c++) sim_hd_power(&lcd->hd[c], on, t_ns);
}

int sim_lcd_controller_of(const SIM_LCD *lcd, int row, int *crow) {
  int base = 0;
  for (int c = 0; c < lcd->ncontrollers; c++) {
    if (row >= base && row < base + lcd->crows[c]) {
      if (crow) *crow = row - base;
      return c;
    }
    base += lcd->crows[c];
  }
  if (crow) *crow = -1;
  return -1;
}

int sim_lcd_address(const SIM_LCD *lcd, int row, int col) {
  int crow;
  int c = sim_lcd_controller_of(lcd, row, &crow);
  if (c < 0) return -1;
  return address_in(lcd, c, crow, col);
}

std::string sim_lcd_row(const SIM_LCD *lcd, int row) {
  std::string s;
  int crow;
  int c = sim_lcd_controller_of(lcd, row, &crow);
  if (c < 0) return s;
  // The row is padded to the full glass width, so a controller narrower than the widest one ends
  // in spaces.
  for (int col = 0; col < lcd->cols; col++) {
    int a = address_in(lcd, c, crow, col);
    s.push_back(a < 0 || !lcd->hd[c].powered ? ' ' : (char)lcd->hd[c].ddram[a]);
  }
  return s;
}

std::vector<std::string> sim_lcd_rows(const SIM_LCD *lcd) {
  std::vector<std::string> v;
  for (int r = 0; r < lcd->rows; r++) v.push_back(sim_lcd_row(lcd, r));
  return v;
}

int sim_lcd_on(const SIM_LCD *lcd, int row) {
  int c = sim_lcd_controller_of(lcd, row, nullptr);
  return c >= 0 && lcd->hd[c].powered && lcd->hd[c].display;
}

void sim_lcd_glyph(const SIM_LCD *lcd, int c, int code, uint8_t rows[8]) {
  if (c < 0 || c >= lcd->ncontrollers) c = 0;
  sim_hd_glyph(&lcd->hd[c], code, rows);
}

std::string sim_lcd_glyph_text(const SIM_LCD *lcd, int c, int code) {
  uint8_t g[8];
  sim_lcd_glyph(lcd, c, code, g);
  std::string s;
  for (int r = 0; r < 8; r++) {
    if (r) s.push_back('\n');
    // Bit 4 is the leftmost dot: 0x11 gives "#...#".
    for (int b = 4; b >= 0; b--) s.push_back((g[r] >> b) & 1 ? '#' : '.');
  }
  return s;
}

int sim_lcd_cursor(const SIM_LCD *lcd, int c, int *row, int *col) {
  if (c < 0 || c >= lcd->ncontrollers) return 0;
  const SIM_HD *hd = &lcd->hd[c];
  if (!hd->powered || !hd->display || hd->ac_cgram || !(hd->cursor || hd->blink)) return 0;
  int base = 0;
  for (int k = 0; k < c; k++) base += lcd->crows[k];
  // The position is found by asking each cell for its address, which takes mode, folding and shift
  // into account. An address counter outside the visible window matches no cell and gives 0.
  for (int r = 0; r < lcd->crows[c]; r++)
    for (int x = 0; x < lcd->ccols[c]; x++)
      if (address_in(lcd, c, r, x) == hd->ac) {
        if (row) *row = base + r;
        if (col) *col = x;
        return (hd->cursor ? 1 : 0) | (hd->blink ? 2 : 0);
      }
  return 0;
}

unsigned long sim_lcd_violations(const SIM_LCD *lcd) {
  unsigned long n = 0;
  for (int c = 0; c < lcd->ncontrollers; c++) n += lcd->hd[c].violations;
  return n;
}

std::string sim_lcd_violation_text(const SIM_LCD *lcd) {
  std::string s;
  char buf[64];
  for (int c = 0; c < lcd->ncontrollers; c++)
    for (const SIM_HD_VIOLATION &v : lcd->hd[c].vlist) {
      snprintf(buf, sizeof buf, "c%d at %llu.%09llu s: ", v.ctrl,
               (unsigned long long)(v.t_ns / 1000000000ULL),
               (unsigned long long)(v.t_ns % 1000000000ULL));
      s += buf;
      s += v.what;
      s += '\n';
    }
  return s;
}

std::string sim_lcd_dump(const SIM_LCD *lcd) {
  std::string s;
  char buf[96];
  snprintf(buf, sizeof buf, "LCD %dx%d, %d controller(s), backlight %d, power %d\n", lcd->cols,
           lcd->rows, lcd->ncontrollers, lcd->backlight, lcd->power);
  s += buf;
  for (int c = 0; c < lcd->ncontrollers; c++) {
    snprintf(buf, sizeof buf, "c%d %dx%d: ", c, lcd->ccols[c], lcd->crows[c]);
    s += buf;
    s += sim_hd_state(&lcd->hd[c]);
    s += '\n';
  }
  for (int r = 0; r < lcd->rows; r++) {
    std::string row = sim_lcd_row(lcd, r), odd;
    snprintf(buf, sizeof buf, "%2d |", r);
    s += buf;
    for (size_t x = 0; x < row.size(); x++) {
      // The unsigned type keeps codes from 0x80 up positive, so they fail the plain test and print
      // as two hex digits after the row.
      unsigned char ch = (unsigned char)row[x];
      int plain = ch >= 0x20 && ch < 0x7f;
      s.push_back(plain ? (char)ch : '?');
      if (!plain) {
        snprintf(buf, sizeof buf, " [%zu]=0x%02x", x, ch);
        odd += buf;
      }
    }
    s += '|';
    if (!sim_lcd_on(lcd, r)) s += " (off)";
    s += odd;
    s += '\n';
  }
  for (int c = 0; c < lcd->ncontrollers; c++) {
    std::string g;
    for (int code = 0; code < 8; code++) {
      uint8_t rows[8];
      sim_hd_glyph(&lcd->hd[c], code, rows);
      int any = 0;
      for (int r = 0; r < 8; r++) any |= rows[r];
      // Blank glyphs are left out, and a controller with none defined gets no glyph line.
      if (!any) continue;
      snprintf(buf, sizeof buf, " %d=[%02x %02x %02x %02x %02x %02x %02x %02x]", code, rows[0],
               rows[1], rows[2], rows[3], rows[4], rows[5], rows[6], rows[7]);
      g += buf;
    }
    if (!g.empty()) {
      snprintf(buf, sizeof buf, "c%d glyphs:", c);
      s += buf;
      s += g;
      s += '\n';
    }
  }
  return s;
}
