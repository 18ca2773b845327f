/*
 * Keeps the list of screens, picks the one to show and draws its widgets into that screen's
 * framebuffer through the generic text driver. screen_frame() is the clock: it advances the frame
 * counters that scrolling, blinking and the heartbeat run on, switches by priority, timeout or
 * duration, and redraws the current screen. switch_to() carries out a change, telling both owners
 * and putting the new buffer on display. Screens of owner 0 belong to the layout; they have no
 * framebuffer and are not drawn here. A clip rectangle is handed down from screen to frame to
 * widget, so that content is cut at the edge of what holds it.
 */
#include "server/screen.h"

#include <string.h>
#include <strings.h>

#include <map>

#include "drivers/drv.h"
#include "drivers/drv_generic_text.h"
#include "widgets/charmap.h"
#include "widgets/widget.h"
#include "widgets/widget_bar.h"

static std::vector<SCREEN *> Screens;
static SCREEN *Current = nullptr;
// The number of the newest screen. next_of() and prev_of() order by it, so no two screens in the
// list may share one.
static unsigned long Serial = 0;
// The common clock of all animation; unlike Shown_frames it does not restart on a switch.
static unsigned long Frames = 0;
static int Shown_frames = 0;  // how long the current screen has been shown
static int Rotate = 1;
// A client's own setting, which goes before that of its screens unless it is plain open.
static std::map<int, BACKLIGHT> OwnerBacklight;
static void (*Tell)(int owner, const char *what, const std::string &sid) = nullptr;

// The clip rectangle of what is being drawn, 0-based and inclusive, and the row offset.
typedef struct CLIP {
    int top, left, bottom, right;
    int dy;  // rows the content is scrolled up by
} CLIP;

/* ---------------- glyphs ---------------- */

typedef struct ICON {
    const char *name;
    unsigned char map[2][8];
    // How many of the maps are drawn, side by side from the left.
    int cells;
} ICON;

static const ICON Icons[] = {
    {"BLOCK_FILLED", {{0x1f, 0x1f, 0x1f, 0x1f, 0x1f, 0x1f, 0x1f, 0x1f}}, 1},
    {"HEART_OPEN", {{0x00, 0x0a, 0x15, 0x11, 0x11, 0x0a, 0x04, 0x00}}, 1},
    {"HEART_FILLED", {{0x00, 0x0a, 0x1f, 0x1f, 0x1f, 0x0e, 0x04, 0x00}}, 1},
    {"ARROW_UP", {{0x04, 0x0e, 0x15, 0x04, 0x04, 0x04, 0x04, 0x00}}, 1},
    {"ARROW_DOWN", {{0x04, 0x04, 0x04, 0x04, 0x15, 0x0e, 0x04, 0x00}}, 1},
    {"ARROW_LEFT", {{0x00, 0x04, 0x08, 0x1f, 0x08, 0x04, 0x00, 0x00}}, 1},
    {"ARROW_RIGHT", {{0x00, 0x04, 0x02, 0x1f, 0x02, 0x04, 0x00, 0x00}}, 1},
    {"CHECKBOX_OFF", {{0x00, 0x00, 0x1f, 0x11, 0x11, 0x11, 0x1f, 0x00}}, 1},
    {"CHECKBOX_ON", {{0x00, 0x00, 0x1f, 0x1b, 0x15, 0x1b, 0x1f, 0x00}}, 1},
    {"CHECKBOX_GRAY", {{0x00, 0x00, 0x1f, 0x15, 0x1b, 0x15, 0x1f, 0x00}}, 1},
    {"SELECTOR_AT_LEFT", {{0x10, 0x18, 0x1c, 0x1e, 0x1c, 0x18, 0x10, 0x00}}, 1},
    {"SELECTOR_AT_RIGHT", {{0x01, 0x03, 0x07, 0x0f, 0x07, 0x03, 0x01, 0x00}}, 1},
    {"ELLIPSIS", {{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x15, 0x00}}, 1},
    {"STOP", {{0x00, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x00}, {0x00, 0x1c, 0x1c, 0x1c, 0x1c, 0x1c, 0x1c, 0x00}}, 2},
    {"PAUSE", {{0x00, 0x06, 0x06, 0x06, 0x06, 0x06, 0x06, 0x00}, {0x00, 0x0c, 0x0c, 0x0c, 0x0c, 0x0c, 0x0c, 0x00}}, 2},
    {"PLAY", {{0x10, 0x18, 0x1c, 0x1e, 0x1c, 0x18, 0x10, 0x00}, {0}}, 2},
    {"PLAYR", {{0}, {0x01, 0x03, 0x07, 0x0f, 0x07, 0x03, 0x01, 0x00}}, 2},
    {"FF", {{0x00, 0x10, 0x18, 0x1c, 0x18, 0x10, 0x00, 0x00}, {0x00, 0x10, 0x18, 0x1c, 0x18, 0x10, 0x00, 0x00}}, 2},
    {"FR", {{0x00, 0x01, 0x03, 0x07, 0x03, 0x01, 0x00, 0x00}, {0x00, 0x01, 0x03, 0x07, 0x03, 0x01, 0x00, 0x00}}, 2},
    {"NEXT", {{0x10, 0x18, 0x1c, 0x1e, 0x1c, 0x18, 0x10, 0x00}, {0x00, 0x10, 0x10, 0x10, 0x10, 0x10, 0x00, 0x00}}, 2},
    {"PREV", {{0x00, 0x01, 0x01, 0x01, 0x01, 0x01, 0x00, 0x00}, {0x01, 0x03, 0x07, 0x0f, 0x07, 0x03, 0x01, 0x00}}, 2},
    {"REC", {{0x00, 0x03, 0x07, 0x07, 0x07, 0x03, 0x00, 0x00}, {0x00, 0x18, 0x1c, 0x1c, 0x1c, 0x18, 0x00, 0x00}}, 2},
};
// Indexes into Icons, so the first three entries there must keep their places.
enum { ICON_BLOCK = 0,
       ICON_HEART_OPEN = 1,
       ICON_HEART_FILLED = 2 };

// Big digits of bar cells (F full, U upper half, L lower half), so that they share the
// bar characters: 3 columns (the colon 1) by 4 rows, and by 2 rows for small displays.
static const char *const Digits4[11][4] = {
    {"FUF", "F F", "F F", "FLF"},
    {"UF ", " F ", " F ", "LFL"},
    {"UUF", "LLF", "F  ", "FLL"},
    {"UUF", " LF", "  F", "LLF"},
    {"F F", "FLF", "  F", "  F"},
    {"FUU", "FLL", "  F", "LLF"},
    {"FUU", "FLL", "F F", "FLF"},
    {"UUF", "  F", "  F", "  F"},
    {"FUF", "FLF", "F F", "FLF"},
    {"FUF", "FLF", "  F", "LLF"},
    {" ", "U", "L", " "},
};
// Entry 10 is the colon in both tables. Its strings are one character long, and the drawing loop
// stops where a string ends.
static const char *const Digits2[11][2] = {
    {"FUF", "FLF"},
    {"UF ", "LFL"},
    {"UUF", "FLL"},
    {"UUF", "LLF"},
    {"FLF", "  F"},
    {"FUU", "LLF"},
    {"FUU", "FLF"},
    {"UUF", "  F"},
    {"FLF", "FUF"},
    {"FLF", "LLF"},
    {"U", "U"},
};

/* ---------------- cells ---------------- */

static bool inside(const CLIP &c, int row, int col)
{
    return row >= c.top && row <= c.bottom && col >= c.left && col <= c.right;
}

// A bar of cells along dir from (row, col) holding pixels, through the text layer's bar cells.
static void bar_cells(int row, int col, DIRECTION dir, int cells, long pixels)
{
    // Pixels per cell along the bar: the cell's width for a horizontal bar, its height for a
    // vertical one.
    int res = (dir == DIR_EAST || dir == DIR_WEST) ? XRES : YRES;
    if (cells <= 0 || pixels <= 0 || res <= 0) return;
    WIDGET_BAR bar;
    memset(&bar, 0, sizeof(bar));
    bar.direction = dir;
    bar.length = cells;
    // The driver gets the length as a share of the whole bar. The extra half pixel puts it between
    // two pixel counts, so that a rounding error cannot tip it to the lower one: 7 pixels in 2
    // cells of 5 give 7.5 / 10 = 0.75.
    bar.val1 = bar.val2 = ((double)pixels + 0.5) / ((double)cells * res);
    WIDGET w;
    memset(&w, 0, sizeof(w));
    w.row = row;
    w.col = col;
    w.data = &bar;
    drv_generic_text_bar_draw(&w);
}

// Turns F, U and L into one-cell bars; any other character, such as a space, leaves the cell as it
// is.
static void cell_shape(const CLIP &c, int row, int col, char shape)
{
    if (!inside(c, row, col)) return;
    if (shape == 'F') bar_cells(row, col, DIR_EAST, 1, XRES);
    if (shape == 'U') bar_cells(row, col, DIR_SOUTH, 1, YRES / 2);
    if (shape == 'L') bar_cells(row, col, DIR_NORTH, 1, YRES / 2);
}

static int valid_utf8(const std::string &s)
{
    for (size_t i = 0; i < s.size();) {
        unsigned char c = (unsigned char)s[i];
        // The top bits of the first byte give the length of the sequence: 0xC3 >> 5 is 6, so two
        // bytes.
        size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2
                              : (c >> 4) == 14  ? 3
                              : (c >> 3) == 30  ? 4
                                                : 0;
        // n is 0 for a byte that cannot start a character; the second test catches a sequence cut
        // off at the end of the text.
        if (n == 0 || i + n > s.size()) return 0;
        for (size_t k = 1; k < n; k++)
            if (((unsigned char)s[i + k] >> 6) != 2) return 0;
        i += n;
    }
    return 1;
}

// Client text as shown: with a character map, UTF-8 text is mapped as the layout's is;
// anything else passes byte for byte.
static std::string shown_text(const std::string &text)
{
    CHARMAP map = charmap_selected();
    // The conversion takes a C string and would end at a zero byte, so text that contains one
    // passes unmapped.
    if (map == CHARMAP_NONE || text.find('\0') != std::string::npos || !valid_utf8(text)) return text;
    return charmap_convert(map, text.c_str());
}

// Writes one byte per column, so text may begin left of the clip and run past its right edge; only
// the columns between are written.
static void text_at(const CLIP &c, int row, int col, const std::string &text)
{
    if (row < c.top || row > c.bottom) return;
    for (size_t i = 0; i < text.size(); i++) {
        long x = (long)col + (long)i;
        if (x > c.right) break;
        if (x >= c.left) drv_generic_text_screen_write(row, (int)x, &text[i], 1);
    }
}

/* ---------------- widgets ---------------- */

// Position of a ping-pong over span steps with a pause of wait at each end.
static long bounce(long t, long span, long wait)
{
    // No way to go, as when the text just fits. This also keeps the period from being 0.
    if (span <= 0) return 0;
    // One round is a pause, the way out, a pause and the way back. With span 3 and wait 2 the
    // period is 10 and the positions are 0 0 0 1 2 3 3 3 2 1.
    long period = 2 * (span + wait);
    t %= period;
    if (t < wait) return 0;
    if (t < wait + span) return t - wait;
    if (t < 2 * wait + span) return span;
    return span - (t - 2 * wait - span);
}

// A positive speed n makes one step every n frames, a negative one n steps per frame, and 0 stands
// still. At frame 12 a speed of 3 gives 4 and -3 gives 36.
static long steps(int speed)
{
    if (speed > 0) return (long)(Frames / (unsigned long)speed);
    if (speed < 0) return (long)Frames * (long)(-speed);
    return 0;
}

static void draw_title(const CLIP &c, const SCREEN_WIDGET &w)
{
    int width = c.right - c.left + 1;
    // Two blocks and a space on each side take six columns, which leaves at least 2 for the text.
    if (width < 8) return;
    // Lengths are taken after the mapping, since each byte of the result fills one cell.
    std::string text = shown_text(w.text);
    int room = width - 6;
    // The title stays on the clip's first row: neither its own position nor the scroll offset
    // counts.
    int row = c.top;
    long len = (long)text.size();
    std::string shown = text;
    // A long title swings back and forth, resting 8 frames at each end.
    if (len > room) shown = text.substr((size_t)bounce((long)Frames, len - room, 8), (size_t)room);
    int end = c.left + 3 + (int)shown.size();  // first column after the text
    for (int x = c.left; x <= c.right; x++)
        if (x < c.left + 2 || x > end) cell_shape(c, row, x, 'F');
    text_at(c, row, c.left + 2, " " + shown + " ");
}

static void draw_scroller(const CLIP &c, const SCREEN_WIDGET &w)
{
    // Widget positions count from 1, with right and bottom inclusive; from here on they count from
    // 0.
    int left = w.x - 1, top = w.y - 1 - c.dy, right = w.right - 1, bottom = w.bottom - 1 - c.dy;
    if (right < left || w.x < 1 || w.y < 1) return;
    // Only the overlap of scroller and clip is written. The text is still laid out from the full
    // left and top, so a scroller that is partly cut off shows the matching part of its text.
    CLIP box = {top > c.top ? top : c.top, left > c.left ? left : c.left, bottom < c.bottom ? bottom : c.bottom,
                right < c.right ? right : c.right, 0};
    std::string text = shown_text(w.text);
    long width = right - left + 1, len = (long)text.size();
    long n = steps(w.speed);
    if (w.dir == 'h') {
        long offset = len + 1 <= width ? 0 : bounce(n, len - width, 0);
        text_at(box, top, left, text.substr((size_t)offset, (size_t)width));
    } else if (w.dir == 'm') {
        if (len <= width) {
            text_at(box, top, left, text);
            return;
        }
        // The text runs in a circle with a gap of half the width. 12 characters in 10 columns make
        // a loop of 17, so start goes from 0 to 16.
        std::string loop = text + std::string((size_t)(width / 2), ' ');
        long start = n % (long)loop.size();
        std::string shown;
        for (long i = 0; i < width; i++) shown += loop[(size_t)((start + i) % (long)loop.size())];
        text_at(box, top, left, shown);
    } else {
        long rows = bottom - top + 1;
        // Rounded up: 25 characters in 10 columns take 3 lines. Lines break at the width, not
        // between words.
        long lines = (len + width - 1) / width;
        long first = lines <= rows ? 0 : bounce(n, lines - rows, 0);
        for (long r = 0; r < rows && first + r < lines; r++)
            text_at(box, (int)(top + r), left, text.substr((size_t)((first + r) * width), (size_t)width));
    }
}

// Declared ahead because draw_frame() and draw_widget() call each other, which lets frames stand
// within frames.
static void draw_widget(const CLIP &c, const SCREEN &s, const SCREEN_WIDGET &w);

static void draw_frame(const CLIP &c, const SCREEN &s, const SCREEN_WIDGET &f)
{
    int left = f.x - 1, top = f.y - 1 - c.dy, right = f.right - 1, bottom = f.bottom - 1 - c.dy;
    if (f.x < 1 || f.y < 1 || right < left || bottom < top) return;
    int rows = bottom - top + 1;
    // Content of height 6 in 4 rows gives offsets 0, 1 and 2 before it starts over.
    int dy = 0;
    // taller content scrolls up one line every speed frames and starts again at the top
    if (f.height > rows && f.speed > 0) dy = (int)((Frames / (unsigned long)f.speed) % (unsigned long)(f.height - rows + 1));
    // dy is 0 here because top already contains c.dy and the children are shifted one by one
    // below; passing an offset on would count it twice.
    CLIP inner = {top > c.top ? top : c.top, left > c.left ? left : c.left, bottom < c.bottom ? bottom : c.bottom,
                  right < c.right ? right : c.right, 0};
    if (inner.top > inner.bottom || inner.left > inner.right) return;
    // children place themselves relative to the frame's top-left cell
    for (const SCREEN_WIDGET &w : s.widgets) {
        // Takes direct children only; a frame among them draws its own when its turn comes.
        if (w.frame != f.id || !w.set) continue;
        SCREEN_WIDGET moved = w;
        moved.x = w.x + left;
        // w.y counts from 1 and top from 0, so the sum counts from 1 again, as draw_widget()
        // expects: y 1 in a frame with top 4 gives 5, which is row 4.
        moved.y = w.y + top - dy;
        // Only these two types are bounded by a right and bottom corner, which has to move along.
        if (w.type == SW_SCROLLER || w.type == SW_FRAME) {
            moved.right = w.right + left;
            moved.bottom = w.bottom + top - dy;
        }
        draw_widget(inner, s, moved);
    }
}

static void draw_widget(const CLIP &c, const SCREEN &s, const SCREEN_WIDGET &w)
{
    int row = w.y - 1 - c.dy, col = w.x - 1;
    switch (w.type) {
    case SW_STRING:
        if (w.x >= 1 && w.y >= 1) text_at(c, row, col, shown_text(w.text));
        break;
    case SW_TITLE:
        draw_title(c, w);
        break;
    case SW_HBAR:
    case SW_PBAR: {
        if (w.x < 1 || w.y < 1 || !inside(c, row, col)) break;
        // An hbar's length is in pixels. A pbar's length is in cells, filled by value in
        // thousandths: 10 cells of 5 pixels at 500 give 25 pixels.
        long px = w.type == SW_HBAR ? w.length : (long)w.length * XRES * (w.value < 0 ? 0 : w.value > 1000 ? 1000
                                                                                                           : w.value) /
                                                     1000;
        int room = c.right - col + 1;
        // Rounded up to whole cells: 12 pixels at 5 per cell need 3. The 1 in place of an XRES of
        // 0 only avoids dividing by zero.
        int cells = (int)((px + XRES - 1) / (XRES > 0 ? XRES : 1));
        // Pixels are cut together with the cells, so a bar that runs into the clip's edge shows as
        // full.
        if (cells > room) {
            cells = room;
            px = (long)room * XRES;
        }
        bar_cells(row, col, DIR_EAST, cells, px);
        break;
    }
    case SW_VBAR: {
        if (w.x < 1 || w.y < 1 || !inside(c, row, col) || YRES <= 0) break;
        long px = w.length;
        int cells = (int)((px + YRES - 1) / YRES);
        // The bar grows upwards from its own row, so the room is counted to the top of the clip.
        int room = row - c.top + 1;
        if (cells > room) {
            cells = room;
            px = (long)room * YRES;
        }
        // The row handed on is that of the bar's top cell: 3 cells standing on row 5 start at row
        // 3.
        bar_cells(row - cells + 1, col, DIR_NORTH, cells, px);
        break;
    }
    case SW_ICON: {
        if (w.x < 1 || w.y < 1 || w.value < 0) break;
        const ICON &icon = Icons[w.value];
        for (int k = 0; k < icon.cells; k++) {
            // Tested cell by cell, so a two-cell icon at the edge still shows the half that fits.
            if (!inside(c, row, col + k)) continue;
            // A filled block is the same as a full bar cell and needs no glyph of its own.
            if (w.value == ICON_BLOCK)
                cell_shape(c, row, col + k, 'F');
            else
                drv_generic_text_glyph_draw(row, col + k, icon.map[k]);
        }
        break;
    }
    case SW_SCROLLER:
        draw_scroller(c, w);
        break;
    case SW_FRAME:
        draw_frame(c, s, w);
        break;
    case SW_NUM: {
        // 0 to 9 are digits and 10 is the colon. Only x places the number; it starts on the
        // screen's first row and needs at least two.
        if (w.x < 1 || w.value < 0 || w.value > 10 || DROWS < 2) break;
        int tall = DROWS >= 4 ? 4 : 2;
        for (int r = 0; r < tall; r++) {
            const char *line = tall == 4 ? Digits4[w.value][r] : Digits2[w.value][r];
            for (int k = 0; line[k]; k++) cell_shape(c, r - c.dy, col + k, line[k]);
        }
        break;
    }
    }
}

static void draw(SCREEN *s)
{
    // True for the layout's screens, which have no buffer to draw into.
    if (s->fb == nullptr) return;
    drv_generic_text_screen_begin(s->fb);
    CLIP c = {0, 0, DROWS - 1, DCOLS - 1, 0};
    // a screen taller than the display scrolls through it, one line every duration/hgt frames
    if (s->hgt > DROWS) {
        // With a duration of 32 and a height of 8 on 4 rows, the offset grows every 4 frames and
        // runs from 0 to 4.
        int every = s->duration / s->hgt > 1 ? s->duration / s->hgt : 1;
        c.dy = (Shown_frames / every) % (s->hgt - DROWS + 1);
    }
    // Widgets that name a frame are left to draw_frame(), which knows their offset and clip.
    for (const SCREEN_WIDGET &w : s->widgets)
        if (w.frame.empty() && w.set) draw_widget(c, *s, w);
    // Drawn last, so it covers whatever a widget put in the top right cell. The heart is open in
    // the last 2 of every 8 frames.
    if (s->heartbeat != 0 && DCOLS > 0) {
        int open = Frames % 8 >= 6;
        drv_generic_text_glyph_draw(0, DCOLS - 1, Icons[open ? ICON_HEART_OPEN : ICON_HEART_FILLED].map[0]);
    }
    drv_generic_text_screen_end();
}

/* ---------------- the list ---------------- */

static SCREEN *first()
{
    // Among equal priorities the oldest screen wins, since the list is in creation order and only
    // a higher one replaces best. Null if there is no screen or all are hidden.
    SCREEN *best = nullptr;
    for (SCREEN *s : Screens)
        if (s->priority > PRI_HIDDEN && (best == nullptr || s->priority > best->priority)) best = s;
    return best;
}

// The next of the same class in creation order, else the first of all.
static SCREEN *next_of(const SCREEN *cur)
{
    SCREEN *best = nullptr;
    for (SCREEN *s : Screens)
        if (s->priority == cur->priority && s->serial > cur->serial && (best == nullptr || s->serial < best->serial)) best = s;
    // With serials 1, 2 and 5 in one class, 2 leads to 5. After 5 comes first(), which is 1 unless
    // a higher class has a screen.
    return best ? best : first();
}

static SCREEN *prev_of(const SCREEN *cur)
{
    SCREEN *best = nullptr, *last = nullptr;
    for (SCREEN *s : Screens) {
        if (s->priority != cur->priority) continue;
        if (s->serial < cur->serial && (best == nullptr || s->serial > best->serial)) best = s;
        if (last == nullptr || s->serial > last->serial) last = s;
    }
    // Before the oldest of the class comes its newest, which is cur itself when it is alone.
    return best ? best : last;
}

// Only clients are told; the layout (0) and the menu (negative) have nobody listening.
static void tell(const SCREEN *s, const char *what)
{
    if (s != nullptr && s->owner > 0 && Tell != nullptr) Tell(s->owner, what, s->id);
}

static void switch_to(SCREEN *s)
{
    if (s == Current) return;
    // Reads the old screen, so whoever deletes a screen must switch away from it first.
    tell(Current, "ignore");
    Current = s;
    Shown_frames = 0;
    tell(Current, "listen");
    if (Current != nullptr && Current->owner != 0) {
        // drawn before it is shown, so that the display changes once
        draw(Current);
        drv_generic_text_screen_show(Current->fb);
    } else {
        drv_generic_text_screen_show(nullptr);
    }
}

void screen_notify(void (*fn)(int owner, const char *what, const std::string &sid))
{
    Tell = fn;
}

static SCREEN *make(int owner, const std::string &id, PRIORITY priority, int duration)
{
    SCREEN *s = new SCREEN();
    s->owner = owner;
    s->id = id;
    s->name = id;
    s->priority = priority;
    s->duration = duration > 0 ? duration : 1;
    // Below 0 means that the screen never times out.
    s->timeout = -1;
    s->heartbeat = 2;
    s->backlight = {BL_OPEN, 0, 0};
    s->cursor = 0;
    s->cursor_x = s->cursor_y = 1;
    s->wid = DCOLS;
    s->hgt = DROWS;
    s->serial = ++Serial;
    s->fb = nullptr;
    if (owner != 0) {
        s->fb = drv_generic_text_screen_new();
        // The screen is not in the list yet, so deleting it is all the cleanup needed.
        if (s->fb == nullptr) {
            delete s;
            return nullptr;
        }
    }
    Screens.push_back(s);
    return s;
}

SCREEN *screen_layout(PRIORITY priority, int duration)
{
    return make(0, "", priority, duration);
}

SCREEN *screen_add(int owner, const std::string &id, int duration)
{
    // Layout screens are made by screen_layout(). An id may occur once per owner, so two clients
    // can use the same one.
    if (owner == 0 || screen_find(owner, id) != nullptr) return nullptr;
    SCREEN *s = make(owner, id, PRI_INFO, duration);
    // the first screen of a client shows at once if nothing better does
    if (s != nullptr && (Current == nullptr || Current->priority < s->priority)) switch_to(first());
    return s;
}

SCREEN *screen_find(int owner, const std::string &id)
{
    for (SCREEN *s : Screens)
        if (s->owner == owner && s->id == id) return s;
    return nullptr;
}

void screen_del(SCREEN *s)
{
    if (s == nullptr) return;
    if (s == Current) {
        // The successor in the rotation is looked for first, so that a deletion does not send the
        // round back to its start.
        SCREEN *next = nullptr;
        for (SCREEN *x : Screens)
            if (x != s && x->priority == s->priority && x->serial > s->serial && (next == nullptr || x->serial < next->serial))
                next = x;
        s->priority = PRI_HIDDEN;  // so that first() passes it over
        if (next == nullptr) next = first();
        // Has to come before the screen is freed, since switch_to() still reads it and takes its
        // buffer off the display.
        switch_to(next);
    }
    for (size_t i = 0; i < Screens.size(); i++)
        if (Screens[i] == s) Screens.erase(Screens.begin() + (long)i);
    drv_generic_text_screen_free(s->fb);
    delete s;
}

int screen_count(int owner)
{
    int n = 0;
    for (const SCREEN *s : Screens) n += s->owner == owner;
    return n;
}

void screen_del_owner(int owner)
{
    // Runs backwards because screen_del() erases from the list; the entries still to be visited
    // keep their places.
    for (size_t i = Screens.size(); i-- > 0;)
        if (i < Screens.size() && Screens[i]->owner == owner) screen_del(Screens[i]);
    OwnerBacklight.erase(owner);
}

SCREEN *screen_current()
{
    return Current;
}

void screen_step(int step)
{
    if (Current == nullptr) return;
    // A step of 0 or below goes back.
    switch_to(step > 0 ? next_of(Current) : prev_of(Current));
}

// Stops only the change by duration; a higher priority or a timeout still switches.
void screen_rotate(int on)
{
    Rotate = on;
}

void screen_frame()
{
    Frames++;
    Shown_frames++;
    if (Current == nullptr || Current->priority == PRI_HIDDEN) {
        switch_to(first());
    } else if (Current->timeout >= 0 && --Current->timeout <= 0) {
        // The timeout runs down only while the screen is the current one. From 3 it goes to 2, 1
        // and 0, and the screen is deleted on the third frame.
        screen_del(Current);
    } else {
        // A higher priority takes over at once, however short the current screen has been up.
        // Rotation by duration is limited to the two classes named below.
        SCREEN *top = first();
        if (top != nullptr && top->priority > Current->priority)
            switch_to(top);
        else if (Rotate && Shown_frames >= Current->duration &&
                 (Current->priority == PRI_INFO || Current->priority == PRI_FOREGROUND))
            switch_to(next_of(Current));
    }
    // Tested again because the branches above may have replaced or removed the current screen.
    if (Current != nullptr && Current->owner != 0) draw(Current);
}

unsigned long screen_frames()
{
    return Frames;
}

void screen_owner_backlight(int owner, BACKLIGHT b)
{
    OwnerBacklight[owner] = b;
}

// The words on, off and open also clear blink and flash, while those two add to what is set.
// toggle keeps both flags and does nothing to open. An unknown word gives -1 and leaves *b as it
// was.
int screen_backlight_word(BACKLIGHT *b, const std::string &word)
{
    if (word == "on" || word == "off")
        *b = {word == "on" ? BL_ON : BL_OFF, 0, 0};
    else if (word == "toggle")
        b->base = b->base == BL_ON ? BL_OFF : b->base == BL_OFF ? BL_ON
                                                                : b->base;
    else if (word == "blink")
        b->blink = 1;
    else if (word == "flash")
        b->flash = 1;
    else if (word == "open")
        *b = {BL_OPEN, 0, 0};
    else
        return -1;
    return 0;
}

int screen_backlight_now()
{
    // The light stays on for the layout and when there is no screen.
    if (Current == nullptr || Current->owner == 0) return 1;
    BACKLIGHT b = {BL_OPEN, 0, 0};
    auto o = OwnerBacklight.find(Current->owner);
    // A client setting that is plain open says nothing, and the screen's own setting applies.
    if (o != OwnerBacklight.end() && (o->second.base != BL_OPEN || o->second.blink || o->second.flash))
        b = o->second;
    else
        b = Current->backlight;
    int on = b.base != BL_OFF;
    // Blinking inverts the light for the last 2 of 16 frames and flashing for the last of 8. With
    // both set they cancel out at frame 15.
    if (b.blink && Frames % 16 >= 14) on = !on;
    if (b.flash && Frames % 8 == 7) on = !on;
    return on;
}

// The index is what an icon widget carries as its value; -1 for an unknown name is passed over
// when drawing.
int screen_icon(const std::string &name)
{
    for (size_t i = 0; i < sizeof(Icons) / sizeof(Icons[0]); i++)
        if (strcasecmp(name.c_str(), Icons[i].name) == 0) return (int)i;
    return -1;
}

void screen_exit()
{
    // Cleared without switch_to(), so no owner is told. The display then lets go of the buffer
    // before the loop frees it.
    Current = nullptr;
    drv_generic_text_screen_show(nullptr);
    for (SCREEN *s : Screens) {
        drv_generic_text_screen_free(s->fb);
        delete s;
    }
    Screens.clear();
    OwnerBacklight.clear();
    Frames = 0;
    Shown_frames = 0;
    Rotate = 1;
    Serial = 0;
}
