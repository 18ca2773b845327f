// A character LCD module: 1 to 4 HD44780 controllers sharing RS, RW and DB0-DB7,
// one enable line each, and the glass that maps display rows and columns to each
// controller's DDRAM as real modules are wired. Also holds the time source.
#pragma once
#include "sim/hd44780.h"
#include <cstdint>
#include <string>
#include <vector>

typedef uint64_t (*SIM_TIME_FN)(void *ctx);

struct SIM_LCD {
  int cols = 0, rows = 0;  // the whole glass
  int ncontrollers = 0;
  int ccols[4] = {0, 0, 0, 0};  // size of each controller's part, rows stacked in order
  int crows[4] = {0, 0, 0, 0};
  int split16 = 1;  // a 16x1 controller shows columns 8-15 from line 2 (0x40)
  SIM_HD hd[4];

  // Time: now(now_ctx) when set, else the manual time_ns the caller moves.
  SIM_TIME_FN now = nullptr;
  void *now_ctx = nullptr;
  uint64_t time_ns = 0;

  int backlight = 0;             // level of the backlight line (set by the port models)
  int power = 1;                 // level of the power line
  unsigned long contention = 0;  // times more than one controller started driving the lines
  int fighting = 0;              // they do so now
};

/// A module of cols x rows split evenly over n controllers (40x4 with 2: two 40x2).
/// Returns 0, or -1 when the size does not split (n outside 1-4, rows not divisible).
int sim_lcd_init(SIM_LCD *lcd, int cols, int rows, int n, const SIM_HD_CONFIG *cfg);
/// A module with a size per controller; the glass is the widest by the sum of rows.
int sim_lcd_init_sizes(SIM_LCD *lcd, int n, const int cols[], const int rows[],
                       const SIM_HD_CONFIG *cfg);
/// Install a hook that sees every completed transfer of every controller.
void sim_lcd_set_hook(SIM_LCD *lcd, SIM_HD_HOOK hook, void *ctx);

/// Current model time (time source or manual time).
uint64_t sim_lcd_now(const SIM_LCD *lcd);
/// Drive the shared lines; bit k of e_mask is the enable line of controller k.
void sim_lcd_pins(SIM_LCD *lcd, uint64_t t_ns, int rs, int rw, unsigned e_mask, uint8_t db);
/// What the controllers drive on DB0-DB7 now: mask of driven lines, *value their levels.
uint8_t sim_lcd_drive(SIM_LCD *lcd, uint64_t t_ns, uint8_t *value);
/// Power line: off stops all controllers, on runs their power-on reset.
void sim_lcd_power(SIM_LCD *lcd, int on, uint64_t t_ns);

/// Character codes shown in a row (cols bytes), from DDRAM through the controller's mode
/// and display shift; positions the controller does not scan read as spaces. Independent
/// of display on/off (see sim_lcd_on).
std::string sim_lcd_row(const SIM_LCD *lcd, int row);
std::vector<std::string> sim_lcd_rows(const SIM_LCD *lcd);
/// The controller (0-3) that shows a row, and the row within it; -1 if out of range.
int sim_lcd_controller_of(const SIM_LCD *lcd, int row, int *crow);
/// DDRAM address shown at row/col, or -1 if none.
int sim_lcd_address(const SIM_LCD *lcd, int row, int col);
/// Display on flag of the controller that shows a row.
int sim_lcd_on(const SIM_LCD *lcd, int row);
/// Glyph of code 0-15 on controller c: 8 rows of 5 bits.
void sim_lcd_glyph(const SIM_LCD *lcd, int c, int code, uint8_t rows[8]);
/// The same glyph as 8 lines of '#' and '.', joined by '\n'.
std::string sim_lcd_glyph_text(const SIM_LCD *lcd, int c, int code);
/// Cursor of controller c: returns 1 cursor, 2 blink (or both) when shown and on the
/// glass, with *row/*col; 0 otherwise.
int sim_lcd_cursor(const SIM_LCD *lcd, int c, int *row, int *col);
/// Violations of all controllers, and their text one per line.
unsigned long sim_lcd_violations(const SIM_LCD *lcd);
std::string sim_lcd_violation_text(const SIM_LCD *lcd);
/// Compact multi-line picture: size, per-controller state, the rows, defined glyphs.
std::string sim_lcd_dump(const SIM_LCD *lcd);
