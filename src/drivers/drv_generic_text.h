// The generic text layer between widgets and a character display driver: the
// layout and display framebuffers, change detection, the greeting, icon and bar
// characters. A driver describes its display in a TEXT_DISPLAY and starts the layer with it.
#pragma once
#include "widgets/charmap.h"
#include "widgets/widget.h"
#include "widgets/widget_bar.h"

/// Everything the text layer needs to know of a character display.
struct TEXT_DISPLAY {
    const char *name;  // the driver, as messages name it
    int rows, cols;    // characters on the glass (DROWS, DCOLS)
    int xres, yres;    // pixels of one character cell (XRES, YRES)
    int chars, char0;  // user-definable characters and the code of the first (CHARS, CHAR0)
    int goto_cost;     // GOTO_COST
    int invalidate;    // INVALIDATE
    CHARMAP charmap;   // the code page of the display's ROM, which text widgets convert to
    /// Writes len characters (not terminated) at display row, col.
    void (*write)(const int row, const int col, const char *data, const int len);
    /// Defines a user character (null: the display has none to define).
    void (*defchar)(const int ascii, const unsigned char *matrix);
};

extern int CHARS;       // user-definable characters of the display
extern int CHAR0;       // code of the first user-definable character
extern int ICONS;       // how many of them icons reserve (key Icons)
extern int GOTO_COST;   // unchanged characters a run may bridge rather than move the cursor
extern int INVALIDATE;  // non-zero: a redefined character is rewritten on the display

/// Writes len characters (not terminated) at display row, col.
extern void (*drv_generic_text_real_write)(const int row, const int col, const char *data, const int len);
/// Defines the glyph of ascii from YRES bytes, the low XRES bits of each, leftmost most significant.
extern void (*drv_generic_text_real_defchar)(const int ascii, const unsigned char *matrix);

/// Reads section's Charmap into *map (none when absent); -1 with a message for an unknown map.
int drv_generic_text_charmap(const char *section, const char *driver, CHARMAP *map);
/// Installs the display (geometry, settings, hooks, charmap), allocates the framebuffers at
/// its size and registers LCD::width and friends; 0 or -1. ICONS stays for icon_init.
int drv_generic_text_start(const char *section, const TEXT_DISPLAY *display);
/// Writes the centred start-up lines through the write hook; 1 if any line fitted, else 0.
int drv_generic_text_greet(const char *msg1, const char *msg2);
/// Draw function of the text class.
int drv_generic_text_draw(WIDGET *W);
/// Reads Icons into ICONS; 0 or -1.
int drv_generic_text_icon_init();
/// Draw function of the icon class; -1 when no character is left for the icon.
int drv_generic_text_icon_draw(WIDGET *W);
/// Empties the bar framebuffer and the segment table; 0 or -1.
int drv_generic_text_bar_init(const int single_segments);
/// Appends a fixed segment shown with the absolute character code ascii.
void drv_generic_text_bar_add_segment(const int val1, const int val2, const DIRECTION dir, const int ascii);
/// Draw function of the bar class.
int drv_generic_text_bar_draw(WIDGET *W);
/// For a display that lost its contents: defines every user character again and sends every cell.
void drv_generic_text_redraw();
/// Frees the framebuffers and ends every widget; 0.
int drv_generic_text_quit();

/// Other screens (the protocol server's): framebuffers of display size that the display
/// can show instead of the layout's, which keeps drawing into its own meanwhile.
typedef struct TEXT_SCREEN TEXT_SCREEN;
TEXT_SCREEN *drv_generic_text_screen_new();
/// Frees s; the layout is shown if s was.
void drv_generic_text_screen_free(TEXT_SCREEN *s);
/// Empties s and makes it the draw target (bar draws and the two functions below); nothing
/// is sent before drv_generic_text_screen_end, which sends what changed and targets the layout again.
void drv_generic_text_screen_begin(TEXT_SCREEN *s);
void drv_generic_text_screen_end();
/// Shows s (null: the layout); it gets every bar character and is sent where it differs.
void drv_generic_text_screen_show(TEXT_SCREEN *s);
/// Writes len bytes at row, col of the target screen, cut at its edges.
void drv_generic_text_screen_write(int row, int col, const char *text, int len);
/// Puts a glyph of 8 rows (low XRES bits) into one cell of the target screen; -1 when the glyph table is full.
int drv_generic_text_glyph_draw(int row, int col, const unsigned char *map);
/// Grows the layout to at least rows x cols cells, for draw functions of other layers; 0 or -1.
int drv_generic_text_resize(const long rows, const long cols);
/// Share of max lit by a bar value: truncated, clamped to 1 .. max (below one pixel shows one).
long drv_generic_text_bar_pixels(const double fraction, const long max);

/// Tests and benchmarks: the number of bar segments in use.
int drv_generic_text_bar_segments();
