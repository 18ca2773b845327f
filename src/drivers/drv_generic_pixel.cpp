/*
 * Draws text, bars and icons into a framebuffer of one byte per pixel and passes each changed
 * rectangle, cut to the panel, to the driver's blit hook. The hook reads the pixels back with
 * drv_generic_pixel_get or drv_generic_pixel_page. Cell positions become pixels through XRES and
 * YRES, which drv_generic_text_start sets, so the text layer has to be started before anything is
 * drawn here. Before drv_generic_pixel_init and after drv_generic_pixel_quit there is no
 * framebuffer: drawing then changes no pixel and the hook is not called.
 */
#include "drivers/drv_generic_pixel.h"
#include "core/hot.h"

#include <cstdlib>
#include <cstring>

#include "core/debug.h"
#include "drivers/drv.h"
#include "drivers/drv_generic_text.h"
#include "expr/property.h"
#include "sim/font_a00.h"
#include "widgets/widget_bar.h"
#include "widgets/widget_icon.h"

void (*drv_generic_pixel_real_blit)(const int x, const int y, const int w, const int h) = nullptr;

// Points at the caller's string, which has to outlive this layer.
static const char *Driver = "";
static unsigned char *FB = nullptr;  // one byte per pixel, row-major
// Both are 0 whenever FB is null.
static int Width = 0, Height = 0;

// Bitmaps and glyphs are 5 pixels wide; the cell's last column is the gap to the next.
static const int GLYPH_W = 5;

HOT static void put(int x, int y, int lit)
{
    if (FB != nullptr && x >= 0 && x < Width && y >= 0 && y < Height) FB[(size_t)y * (size_t)Width + (size_t)x] = lit != 0;
}

HOT static void blit(long x, long y, long w, long h)
{
    // only what lies on the panel is handed on
    if (x < 0) {
        // The part left of the panel comes off the width: x = -3, w = 10 becomes x = 0, w = 7.
        w += x;
        x = 0;
    }
    if (y < 0) {
        h += y;
        y = 0;
    }
    if (x + w > Width) w = Width - x;
    if (y + h > Height) h = Height - y;
    // A rectangle wholly outside has no size left by now: on a panel 128 wide, x = 130 with w = 6
    // gives w = -2.
    if (w <= 0 || h <= 0 || FB == nullptr) return;
    if (drv_generic_pixel_real_blit) drv_generic_pixel_real_blit((int)x, (int)y, (int)w, (int)h);
}

// Draws 8 rows of 5-bit pixels (bit 4 leftmost) into the cell at row, col.
HOT static void draw_cell(long row, long col, const unsigned char *rows, int nrows)
{
    long x0 = col * XRES, y0 = row * YRES;
    if (FB == nullptr || x0 >= Width || x0 + XRES <= 0) return;
    for (int y = 0; y < YRES; y++) {
        long py = y0 + y;
        if (py < 0 || py >= Height) continue;
        unsigned char *p = FB + (size_t)py * (size_t)Width;
        // Rows beyond the table are dark, so a cell taller than the bitmap never reads past its
        // end.
        unsigned bits = y < nrows ? rows[y] : 0;
        for (int x = 0; x < XRES; x++) {
            long px = x0 + x;
            // Column x shows bit 4 - x: the row 0x11 lights columns 0 and 4. The test against
            // GLYPH_W comes first because the shift count would be negative in the gap.
            if (px >= 0 && px < Width) p[px] = x < GLYPH_W && ((bits >> (GLYPH_W - 1 - x)) & 1);
        }
    }
}

int drv_generic_pixel_init(const char *section, const char *driver, const int width, const int height)
{
    (void)section;
    Driver = driver ? driver : "";
    free(FB);
    FB = nullptr;
    Width = Height = 0;
    // calloc leaves every pixel dark, and the size stays 0 x 0 if the allocation is refused.
    if (width <= 0 || height <= 0 || (long)width * height > LAYOUT_MAX_CELLS ||
        (FB = (unsigned char *)calloc((size_t)width * (size_t)height, 1)) == nullptr) {
        message(0, "%s: framebuffer could not be allocated: malloc() failed", Driver);
        return -1;
    }
    Width = width;
    Height = height;
    return 0;
}

HOT int drv_generic_pixel_get(const int x, const int y)
{
    if (FB == nullptr || x < 0 || x >= Width || y < 0 || y >= Height) return 0;
    return FB[(size_t)y * (size_t)Width + (size_t)x];
}

HOT void drv_generic_pixel_page(const int x, const int y, const int n, unsigned char *out)
{
    if (n <= 0) return;
    memset(out, 0, (size_t)n);
    if (FB == nullptr) return;
    // With x = -2, n = 8 only out[2] .. out[7] are filled; the first two bytes keep the zero from
    // memset.
    int from = x < 0 ? 0 : x, to = x + n > Width ? Width : x + n;
    for (int bit = 0; bit < 8; bit++) {
        int row = y + bit;
        if (row < 0 || row >= Height) continue;
        const unsigned char *p = FB + (size_t)row * (size_t)Width;
        // Framebuffer bytes are 0 or 1, so the shift sets exactly one page bit or none.
        for (int c = from; c < to; c++) out[c - x] |= (unsigned char)(p[c] << bit);
    }
}

void drv_generic_pixel_clear()
{
    if (FB == nullptr) return;
    memset(FB, 0, (size_t)Width * (size_t)Height);
    blit(0, 0, Width, Height);
}

HOT void drv_generic_pixel_write(const int row, const int col, const char *data, const int len)
{
    if (data == nullptr || len <= 0) return;
    for (int i = 0; i < len; i++) {
        uint8_t glyph[8];
        font_a00((unsigned char)data[i], glyph);
        draw_cell(row, (long)col + i, glyph, 8);
    }
    // One rectangle covers the whole run, so the driver is called once and not per character.
    blit((long)col * XRES, (long)row * YRES, (long)len * XRES, YRES);
}

// Lights (or darkens) the pixels x0 .. x1 - 1 of row y that lie on the panel.
HOT static void span(long x0, long x1, long y, int lit)
{
    if (FB == nullptr || y < 0 || y >= Height) return;
    if (x0 < 0) x0 = 0;
    if (x1 > Width) x1 = Width;
    if (x0 < x1) memset(FB + (size_t)y * (size_t)Width + (size_t)x0, lit != 0, (size_t)(x1 - x0));
}

// A horizontal bar: columns lit from its start edge, the upper half by the first value,
// the lower by the second; the cells' last pixel row stays dark, as under a character.
HOT static void bar_horizontal(long x0, long y0, long max, long count1, long count2, int west, int style)
{
    // With YRES 8, rows is 7 and half is 3: pixel rows 0..2 show the first value, 3..6 the second,
    // 7 stays dark.
    int rows = YRES > 1 ? YRES - 1 : YRES;
    int half = rows / 2;
    for (int y = 0; y < YRES; y++) {
        long count = y >= rows ? 0 : y < half ? count1
                                              : count2;
        if (style && (y == 0 || y == rows - 1)) count = max;
        // With x0 = 0, max = 50 and count = 20, an eastward bar is lit over 0..19 (split 20), a
        // westward one over 30..49 (split 30). Both sides of the split are written, which erases a
        // longer bar drawn before.
        long split = west ? x0 + max - count : x0 + count;
        span(x0, split, y0 + y, west ? 0 : 1);
        span(split, x0 + max, y0 + y, west ? 1 : 0);
        if (style && y < rows) {
            put((int)x0, (int)(y0 + y), 1);
            put((int)(x0 + max - 1), (int)(y0 + y), 1);
        }
    }
}

// A vertical bar: rows lit from its start edge, as wide as a glyph.
HOT static void bar_vertical(long x0, long y0, long max, long count, int north)
{
    for (long i = 0; i < max; i++) {
        // A northward bar counts its rows from the bottom of its cells.
        long y = north ? y0 + max - 1 - i : y0 + i;
        for (int x = 0; x < XRES; x++) put((int)(x0 + x), (int)y, x < GLYPH_W && i < count);
    }
}

HOT int drv_generic_pixel_bar_draw(WIDGET *W)
{
    if (W == nullptr || W->data == nullptr) return -1;
    WIDGET_BAR *B = (WIDGET_BAR *)W->data;
    long row = W->row, col = W->col;
    long len = B->length > 0 ? B->length : 0;
    int dir = B->direction;
    int horizontal = dir == DIR_EAST || dir == DIR_WEST;
    if (!horizontal && dir != DIR_NORTH && dir != DIR_SOUTH) return 0;
    // the layout grows as for a character bar, so that Layout::width tells the same
    drv_generic_text_resize(row + 1, horizontal ? col + len : col + 1);
    // Tested after the resize, so that a bar without length still counts in the layout.
    if (len == 0 || row < 0 || col < 0) return 0;

    long res = horizontal ? XRES : YRES;
    long max = len * res;
    // The result is at least 1, so a value of zero still lights one pixel.
    long count1 = drv_generic_text_bar_pixels(B->val1, max);
    long count2 = drv_generic_text_bar_pixels(B->val2, max);
    long x0 = col * XRES, y0 = row * YRES;
    if (horizontal) {
        bar_horizontal(x0, y0, max, count1, count2, dir == DIR_WEST, B->style);
        blit(x0, y0, max, YRES);
    } else {
        bar_vertical(x0, y0, max, count1, dir == DIR_NORTH);
        blit(x0, y0, XRES, max);
    }
    return 0;
}

int drv_generic_pixel_icon_draw(WIDGET *W)
{
    if (W == nullptr || W->data == nullptr) return -1;
    WIDGET_ICON *I = (WIDGET_ICON *)W->data;
    long row = W->row, col = W->col;
    drv_generic_text_resize(row + 1, col + 1);
    static const unsigned char blank[8] = {0};
    const unsigned char *map = blank;
    int rows = 8;
    // A hidden icon, or one without a valid frame, is drawn blank, which erases the frame shown
    // before. Frames lie one after another, YRES bytes each: with YRES 8, frame 2 starts at byte
    // 16.
    if (P2N(&I->visible) > 0 && I->bitmap != nullptr && I->curmap >= 0 && I->curmap < I->maxmap) {
        map = I->bitmap + (size_t)YRES * (size_t)I->curmap;
        rows = YRES;
    }
    I->prvmap = I->curmap;
    draw_cell(row, col, map, rows);
    blit(col * XRES, row * YRES, XRES, YRES);
    return 0;
}

int drv_generic_pixel_quit()
{
    free(FB);
    FB = nullptr;
    Width = Height = 0;
    return 0;
}
