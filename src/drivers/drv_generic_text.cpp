/*
 * Keeps the text the widgets draw in a layout buffer, compares it with a copy of what the display
 * shows and sends the runs that differ through the driver's write hook. Bars and glyphs go into a
 * parallel buffer of cells first; a pass over these gathers the shapes needed, merges them until
 * they fit the user-defined characters, defines those and puts their codes into the layout.
 * drv_generic_text_start comes first, then drv_generic_text_bar_init, then the fixed segments.
 * Further screens use the same code by swapping their buffers into the globals.
 */
#include "drivers/drv_generic_text.h"
#include "core/hot.h"

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "config/cfg.h"
#include "core/debug.h"
#include "drivers/drv.h"
#include "drivers/drv_generic.h"
#include "expr/property.h"
#include "widgets/charmap.h"
#include "widgets/widget_icon.h"
#include "widgets/widget_text.h"

// The user-defined characters have the codes CHAR0 .. CHAR0 + CHARS - 1. Icons take the top ICONS
// of them, bars and glyph cells share the rest.
int CHARS = 0;
int CHAR0 = 0;
int ICONS = 0;
// The number of unchanged cells a run may carry along before it is cheaper to end it and start
// another.
int GOTO_COST = 0;
// Nonzero when cells have to be written again after their character was redefined.
int INVALIDATE = 0;

void (*drv_generic_text_real_write)(const int row, const int col, const char *data, const int len) = nullptr;
void (*drv_generic_text_real_defchar)(const int ascii, const unsigned char *matrix) = nullptr;

// One layout cell of a bar. The values count lit pixels, for a horizontal bar val1 in the upper
// half and val2 in the lower.
typedef struct BAR {
    int val1;
    int val2;
    int dir;  // DIRECTION bits; 0: the cell belongs to no bar
    int style;
    // Index into Segment, -1 while no shape is chosen.
    int segment;
    // Set when the cell's character got a new bitmap; assign_characters then has the cell written
    // again.
    int invalid;
} BAR;

// A shape that cells can share. Entries below fSegment are fixed characters of the display, those
// from there up to nSegment need a user-defined one.
typedef struct SEGMENT {
    int val1;
    int val2;
    int dir;  // 255 serves every direction
    int style;
    // Some cell showed the shape after the last pass, so it keeps its entry and, if possible, its
    // character.
    int used;
    // For a fixed segment the full character code, for the others the offset from CHAR0, -1 until
    // one is assigned.
    int ascii;
} SEGMENT;

#define MAX_SEGMENTS 128
// Marks a merge that must not happen; permitted errors stay below it.
#define FORBIDDEN 65535
// Keeps rows x columns (and the bar cells with them) far from overflow.
#define MAX_CELLS LAYOUT_MAX_CELLS

// Both names point at the caller's strings, which must stay valid until the next start.
static const char *Section = nullptr;
static const char *Driver = nullptr;

// LROWS x LCOLS characters, row by row; it grows with the widgets.
static char *LayoutFB = nullptr;
// DROWS x DCOLS characters, as the display is believed to show them.
static char *DisplayFB = nullptr;
// Same size and order as LayoutFB; null until drv_generic_text_bar_init.
static BAR *BarFB = nullptr;

static SEGMENT Segment[MAX_SEGMENTS];
static int nSegment = 0;
static int fSegment = 0;
// Nonzero: both halves of a bar show the first value.
static int Single_Segments = 0;

// Error[i][j] is the cost of showing segment i as segment j. It is not symmetric: a half with two
// pixels may become empty, an empty one may not gain pixels.
static int Error[MAX_SEGMENTS][MAX_SEGMENTS];

static int IconsGiven = 0;
// The size last refused, so that a widget drawn again and again logs it once.
static long RefusedRows = -1, RefusedCols = -1;

static const BAR empty_cell = {-1, -1, 0, 0, -1, 0};

// The last glyph sent for each user-defined character (YRES bytes each), so that a
// display that went away and came back gets them all again.
static std::vector<unsigned char> Glyphs;
static std::vector<char> GlyphSent;
// The bar pass in which each character last served a segment: a new bitmap goes into the
// free character out of use longest, so that recent ones stay on the display for reuse.
static std::vector<unsigned long> GlyphUse;
static unsigned long GlyphPass = 0;

// Rows and columns that hold every cell a bar ever drew into (first > last: none), so
// that the bar passes walk those cells, not the whole layout.
typedef struct BAR_BOX {
    long top, bottom, left, right;
} BAR_BOX;
static BAR_BOX BarBox = {1, 0, 1, 0};

// Other screens (the protocol server's) share the display with the layout: the draw
// functions write into the target's framebuffers, and only the shown one reaches the
// display. The globals above always hold the target's; the others wait in their records.
struct TEXT_SCREEN {
    char *layout;
    BAR *bars;
    int rows, cols;
    BAR_BOX box;
};
// Up to date only while another screen is the target; otherwise the globals hold the newer values.
static TEXT_SCREEN LayoutScreen = {nullptr, nullptr, 0, 0, {1, 0, 1, 0}};
static TEXT_SCREEN *Target = nullptr;  // null: the layout's own
static TEXT_SCREEN *Shown = nullptr;
static int Batch = 0;  // a screen is being drawn: its cells are sent once at the end

// Glyph cells (icons, hearts) live in the bar framebuffer with the bars, so that all of
// them share the user-defined characters; val1 numbers the glyph in this table.
#define DIR_GLYPH 256
// Distinct bitmaps accepted between start and quit; entries are not dropped in between, since
// cells refer to them by number.
#define MAX_GLYPHS 64
static std::vector<std::array<unsigned char, 8>> CellGlyphs;

// True when drawing may reach the display at once: the target is the shown screen and no batch is
// open.
static int showing()
{
    return Target == Shown && !Batch;
}

static void select_target(TEXT_SCREEN *s)
{
    if (s == Target) return;
    // The globals are saved before others are loaded because a resize may have replaced the
    // buffers and the size since the record was last read.
    TEXT_SCREEN *old = Target ? Target : &LayoutScreen;
    *old = {LayoutFB, BarFB, LROWS, LCOLS, BarBox};
    const TEXT_SCREEN *now = s ? s : &LayoutScreen;
    LayoutFB = now->layout;
    BarFB = now->bars;
    LROWS = now->rows;
    LCOLS = now->cols;
    BarBox = now->box;
    Target = s;
}

HOT static void bar_box_add(long top, long bottom, long left, long right)
{
    // An empty box takes the new range as it is; widening it would pull in row and column 0.
    if (BarBox.top > BarBox.bottom) {
        BarBox = {top, bottom, left, right};
        return;
    }
    if (top < BarBox.top) BarBox.top = top;
    if (bottom > BarBox.bottom) BarBox.bottom = bottom;
    if (left < BarBox.left) BarBox.left = left;
    if (right > BarBox.right) BarBox.right = right;
}

// Calls f(index) for each cell of the box that lies in the layout, row by row.
template <typename F>
static void for_bar_cells(F f)
{
    // The box can reach past the layout, as a vertical bar does not grow it downward, so it is cut
    // here.
    long bottom = BarBox.bottom < LROWS - 1 ? BarBox.bottom : LROWS - 1;
    long right = BarBox.right < LCOLS - 1 ? BarBox.right : LCOLS - 1;
    for (long r = BarBox.top < 0 ? 0 : BarBox.top; r <= bottom; r++)
        for (long c = BarBox.left < 0 ? 0 : BarBox.left; c <= right; c++) f(r * LCOLS + c);
}

static const char *drv_name()
{
    return Driver ? Driver : "";
}

// Grows the layout (and bar) framebuffer to at least rows x cols; 0 or -1.
HOT static int drv_generic_text_resizeFB(long rows, long cols)
{
    // The layout never shrinks; a request that fits changes nothing.
    if (LROWS >= rows && LCOLS >= cols) return 0;
    long r = rows > LROWS ? rows : LROWS;
    long c = cols > LCOLS ? cols : LCOLS;
    if (r <= 0 || c <= 0) return 0;
    // Each side is checked before the product, so only two numbers within the limit are
    // multiplied.
    if (r > MAX_CELLS || c > MAX_CELLS || r * c > MAX_CELLS) {
        if (r != RefusedRows || c != RefusedCols)
            message(0, "%s: layout of %ld rows and %ld columns is too large", drv_name(), r, c);
        RefusedRows = r;
        RefusedCols = c;
        return -1;
    }

    // Both new buffers are obtained before an old one is freed, so a failure leaves the layout as
    // it was.
    char *fb = (char *)malloc((size_t)(r * c));
    if (fb == nullptr) {
        message(0, "%s: framebuffer could not be allocated: malloc() failed", drv_name());
        return -1;
    }
    memset(fb, ' ', (size_t)(r * c));
    BAR *bars = nullptr;
    if (BarFB != nullptr) {
        bars = (BAR *)malloc(sizeof(BAR) * (size_t)(r * c));
        if (bars == nullptr) {
            free(fb);
            message(0, "bar buffer allocation failed: out of memory");
            return -1;
        }
        for (long i = 0; i < r * c; i++) bars[i] = empty_cell;
    }
    // Rows are copied singly because their length changes: growing from 20 to 40 columns moves row
    // 1 from index 20 to 40.
    for (long row = 0; row < LROWS; row++) {
        if (LayoutFB != nullptr) memcpy(fb + row * c, LayoutFB + row * LCOLS, (size_t)LCOLS);
        if (bars != nullptr) memcpy(bars + row * c, BarFB + row * LCOLS, sizeof(BAR) * (size_t)LCOLS);
    }
    free(LayoutFB);
    LayoutFB = fb;
    if (bars != nullptr) {
        free(BarFB);
        BarFB = bars;
    }
    // Set last, since the copy above still needs the old size.
    LROWS = (int)r;
    LCOLS = (int)c;
    return 0;
}

// Sends the changed runs of a layout rectangle to the display.
HOT static void drv_generic_text_blit(long row, long col, long height, long width)
{
    if (LayoutFB == nullptr || DisplayFB == nullptr || !showing()) return;
    long rend = row + height;
    if (rend > LROWS) rend = LROWS;
    if (rend > DROWS) rend = DROWS;
    // columns outside the display are never written, so the scan stops at its edge
    long cend = col + width;
    if (cend > LCOLS) cend = LCOLS;
    if (cend > DCOLS) cend = DCOLS;

    for (long lr = row < 0 ? 0 : row; lr < rend; lr++) {
        char *lrow = LayoutFB + lr * LCOLS;
        char *drow = DisplayFB + lr * DCOLS;
        long lc = col < 0 ? 0 : col;
        while (lc < cend) {
            if (drow[lc] == lrow[lc]) {
                lc++;
                continue;
            }
            long last = lc;
            long eq = 0;
            long k;
            // Extends the run over short stretches of equal cells. With GOTO_COST 2 and changes in
            // columns 3, 5 and 10, the first run is 3..5: columns 6, 7 and 8 are equal, one more
            // than allowed. Column 10 becomes a run of its own.
            for (k = lc + 1; k < cend; k++) {
                if (drow[k] != lrow[k]) {
                    last = k;
                    eq = 0;
                } else if (++eq > GOTO_COST) {
                    break;
                }
            }
            long len = last - lc + 1;
            // The copy is updated before the hook is called, and the hook reads its text from
            // there.
            memcpy(drow + lc, lrow + lc, (size_t)len);
            if (drv_generic_text_real_write) drv_generic_text_real_write((int)lr, (int)lc, drow + lc, (int)len);
            // Column k was found equal or is the end, so the search goes on behind it.
            lc = k + 1;
        }
    }
}

// Sizes the record of sent glyphs to the display; false when it has no user characters.
HOT static bool glyph_memory()
{
    if (YRES <= 0 || CHARS <= 0) return false;
    // A change of character count or height makes the old offsets meaningless, so the whole record
    // starts anew with nothing sent.
    if (GlyphSent.size() != (size_t)CHARS || Glyphs.size() != (size_t)CHARS * (size_t)YRES) {
        Glyphs.assign((size_t)CHARS * (size_t)YRES, 0);
        GlyphSent.assign((size_t)CHARS, 0);
        GlyphUse.assign((size_t)CHARS, 0);
    }
    return true;
}

// Sends a glyph unless the character already holds that bitmap; true when it was sent.
HOT static bool define_char(int ascii, const unsigned char *map)
{
    // A code outside the user-defined range has no record and is sent every time.
    long k = ascii - CHAR0;
    if (k >= 0 && k < CHARS && glyph_memory()) {
        unsigned char *held = &Glyphs[(size_t)k * (size_t)YRES];
        // The false tells the caller that the cells showing this character need no rewriting.
        if (GlyphSent[(size_t)k] && memcmp(held, map, (size_t)YRES) == 0) return false;
        memcpy(held, map, (size_t)YRES);
        GlyphSent[(size_t)k] = 1;
    }
    if (drv_generic_text_real_defchar) drv_generic_text_real_defchar(ascii, map);
    return true;
}

static void put_layout(long row, long col, char c)
{
    if (row >= 0 && row < LROWS && col >= 0 && col < LCOLS && LayoutFB != nullptr) LayoutFB[row * LCOLS + col] = c;
}

// Forces the next blit to rewrite a display cell.
static void invalidate_display(long row, long col, char c)
{
    // The complement of a character differs from it in every bit, so the comparison in the blit
    // cannot find the cell unchanged.
    if (row >= 0 && row < DROWS && col >= 0 && col < DCOLS && DisplayFB != nullptr) DisplayFB[row * DCOLS + col] = (char)~c;
}

int drv_generic_text_charmap(const char *section, const char *driver, CHARMAP *map)
{
    // Text widgets translate their UTF-8 into the code page the display's ROM holds.
    char *name = cfg_get(section, "Charmap", nullptr);
    int found = charmap_find(name);
    // On a bad setting the map is left as it was.
    if (found < 0) {
        message(0, "%s: bad %s.Charmap '%s' from %s, should be 'A00' or 'none'", driver, section, name,
                cfg_source());
        free(name);
        return -1;
    }
    if (found != CHARMAP_NONE) message(1, "%s: character map %s", driver, name);
    free(name);
    *map = (CHARMAP)found;
    return 0;
}

// Takes over the display's geometry and hooks, drops what an earlier start left behind and
// allocates blank buffers. Returns -1 without buffers, otherwise the result of drv_generic_init.
// Bars need drv_generic_text_bar_init after each start, because the bar buffer is gone.
int drv_generic_text_start(const char *section, const TEXT_DISPLAY *display)
{
    Section = section;
    Driver = display->name;
    DROWS = display->rows;
    DCOLS = display->cols;
    XRES = display->xres;
    YRES = display->yres;
    CHARS = display->chars;
    CHAR0 = display->char0;
    GOTO_COST = display->goto_cost;
    INVALIDATE = display->invalidate;
    drv_generic_text_real_write = display->write;
    drv_generic_text_real_defchar = display->defchar;
    charmap_select(display->charmap);

    free(DisplayFB);
    free(LayoutFB);
    free(BarFB);
    DisplayFB = nullptr;
    LayoutFB = nullptr;
    BarFB = nullptr;
    select_target(nullptr);
    Shown = nullptr;
    Batch = 0;
    // With the size at 0 the resize below allocates a new layout instead of finding the old one
    // large enough.
    LROWS = 0;
    LCOLS = 0;
    IconsGiven = 0;
    RefusedRows = RefusedCols = -1;
    Glyphs.clear();
    GlyphSent.clear();
    GlyphUse.clear();
    CellGlyphs.clear();

    if (DROWS > 0 && DCOLS > 0 && (long)DROWS * DCOLS <= MAX_CELLS) {
        DisplayFB = (char *)malloc((size_t)DROWS * (size_t)DCOLS);
        if (DisplayFB != nullptr) memset(DisplayFB, ' ', (size_t)DROWS * (size_t)DCOLS);
        drv_generic_text_resizeFB(DROWS, DCOLS);
    }
    // The resize result is not looked at above; a missing layout buffer shows its failure here.
    if (DisplayFB == nullptr || LayoutFB == nullptr) {
        message(0, "%s: framebuffer could not be allocated: malloc() failed", drv_name());
        if (DROWS <= 0 || DCOLS <= 0)
            message(0, "%s: the display has no size: set %s.Size in %s, e.g. Size '20x4'", drv_name(), Section,
                    cfg_source());
        free(DisplayFB);
        free(LayoutFB);
        DisplayFB = nullptr;
        LayoutFB = nullptr;
        return -1;
    }
    return drv_generic_init();
}

// Writes the lines through the hook directly, so LayoutFB and DisplayFB know nothing of them and a
// later blit of blanks does not erase them. Returns 1 if at least one line fitted.
int drv_generic_text_greet(const char *msg1, const char *msg2)
{
    const char *line[4] = {"***  Ordane  ***", "***  TVQ v9  ***", msg1, msg2};
    int flag = 0;
    for (int i = 0; i < 4; i++) {
        if (i > 0 && DROWS <= i) break;
        if (line[i] == nullptr) continue;
        size_t len = strlen(line[i]);
        // A line that is too long is left out, not cut. One of 16 characters on 20 columns starts
        // at column 2.
        if (DCOLS < 0 || len > (size_t)DCOLS) continue;
        flag = 1;
        if (drv_generic_text_real_write)
            drv_generic_text_real_write(i, (DCOLS - (int)len) / 2, line[i], (int)len);
    }
    return flag;
}

HOT int drv_generic_text_draw(WIDGET *W)
{
    if (W == nullptr || W->data == nullptr) return -1;
    const char *text = widget_text_shown(W);
    if (text == nullptr) return -1;
    long len = (long)strlen(text);
    long row = W->row, col = W->col;
    // If the layout cannot grow, put_layout drops the characters that lie outside.
    drv_generic_text_resizeFB(row + 1, col + len);
    for (long i = 0; i < len; i++) put_layout(row, col + i, text[i]);
    drv_generic_text_blit(row, col, 1, len);
    return 0;
}

// Needs CHARS and Section from the start. It has to run before bars are drawn, because ICONS
// decides how many characters they may use.
int drv_generic_text_icon_init()
{
    int icons = 0;
    if (cfg_number(Section, "Icons", 0, 0, CHARS, &icons) < 0) return -1;
    ICONS = icons;
    if (ICONS > 0) message(1, "%s: reserving %d of %d user-defined characters for icons", drv_name(), ICONS, CHARS);
    return 0;
}

int drv_generic_text_icon_draw(WIDGET *W)
{
    if (W == nullptr || W->data == nullptr) return -1;
    WIDGET_ICON *I = (WIDGET_ICON *)W->data;
    long row = W->row, col = W->col;

    drv_generic_text_resizeFB(row + 1, col + 1);
    // The icon was refused a character before; it stays undrawn without logging again.
    if (I->ascii == -2) return 0;
    if (I->ascii == -1) {
        if (IconsGiven >= ICONS) {
            message(0, "cannot process icon '%s': out of icons", W->name);
            message(0, "%s: %s.Icons reserves %d characters for icons: raise it (at most %d) in %s", drv_name(), Section,
                    ICONS, CHARS, cfg_source());
            I->ascii = -2;
            return -1;
        }
        IconsGiven++;
        // Icons take characters from the top down, bars from the bottom up, so they do not meet.
        // With CHAR0 0 and CHARS 8 the first icon gets 7, the second 6.
        I->ascii = CHAR0 + CHARS - IconsGiven;
    }

    int visible = P2N(&I->visible) > 0;
    char c = (char)I->ascii;
    // A hidden icon keeps its old prvmap, so a frame that changed meanwhile is defined once the
    // icon is visible again.
    if (I->curmap != I->prvmap && visible) {
        I->prvmap = I->curmap;
        bool sent = true;  // a frame the character already holds is no redefinition
        if (drv_generic_text_real_defchar) {
            static const unsigned char blank[32] = {0};
            int rows = YRES > 0 ? YRES : 0;
            // an icon without maps shows a dark glyph
            if (I->bitmap != nullptr && I->curmap >= 0 && I->curmap < I->maxmap)
                sent = define_char(I->ascii, I->bitmap + (size_t)rows * (size_t)I->curmap);
            else if (rows <= (int)sizeof(blank))
                sent = define_char(I->ascii, blank);
        }
        put_layout(row, col, c);
        // The cell holds the same code as before, so the blit would skip it. While another screen
        // is shown, DisplayFB describes that one and must not be touched.
        if (INVALIDATE && sent && showing()) invalidate_display(row, col, c);
    } else {
        put_layout(row, col, visible ? c : ' ');
    }
    drv_generic_text_blit(row, col, 1, 1);
    return 0;
}

/* ---------------- bar characters ---------------- */

static int res_of(int dir)
{
    return (dir & (DIR_EAST | DIR_WEST)) ? XRES : YRES;
}

// A fixed segment may be registered with more pixels than a cell has; it then counts as full, so
// 255 becomes 5 in a cell 5 wide.
static int clip(int v, int res)
{
    return v < res ? v : res;
}

static int char_room()
{
    int room = CHARS - ICONS;
    return room > 0 ? room : 0;
}

// Cost of showing shape a with the glyph of shape b.
static int merge_error(const SEGMENT *a, const SEGMENT *b)
{
    // A glyph cannot be approximated: it matches itself or nothing.
    if ((a->dir | b->dir) & DIR_GLYPH) return (a->dir == b->dir && a->val1 == b->val1) ? 0 : FORBIDDEN;
    if ((a->dir & b->dir) == 0 || a->style != b->style) return FORBIDDEN;
    int res = res_of(a->dir);
    int i1 = clip(a->val1, res), i2 = clip(a->val2, res);
    int j1 = clip(b->val1, res), j2 = clip(b->val2, res);
    // an empty or full half stays empty or full
    if ((i1 == 0 && j1 != 0) || (i2 == 0 && j2 != 0) || (i1 == res && j1 < res) || (i2 == res && j2 < res))
        return FORBIDDEN;
    // Without room for characters of their own, shapes have to fall back on the fixed segments, so
    // the limits on halves with a single lit pixel apply only while there is room.
    if (char_room() > 0) {
        if ((i1 == 1 && j1 != 1 && i2 > 0) || (i2 == 1 && j2 != 1 && j1 > 0)) return FORBIDDEN;
    }
    // Equal halves must stay equal, or a plain bar would get a step in it.
    if (i1 == i2 && j1 != j2) return FORBIDDEN;
    // Squared distance over both halves: 3/2 shown as 4/4 costs 1 + 4 = 5.
    long d = (long)(i1 - j1) * (i1 - j1) + (long)(i2 - j2) * (i2 - j2);
    return d < FORBIDDEN ? (int)d : FORBIDDEN - 1;
}

// The table is full: the nearest existing shape serves the cell.
static int closest_segment(const SEGMENT *shape)
{
    int best = 0;
    long best_err = -1;
    for (int i = 0; i < nSegment; i++) {
        long e = merge_error(shape, &Segment[i]);
        if (e == FORBIDDEN) {
            // A shape for another direction is no candidate, even as a last resort.
            if ((shape->dir & Segment[i].dir) == 0) continue;
            long d1 = shape->val1 - clip(Segment[i].val1, res_of(shape->dir));
            long d2 = shape->val2 - clip(Segment[i].val2, res_of(shape->dir));
            // The offset ranks each forbidden shape behind every permitted one, and among
            // themselves by distance.
            e = FORBIDDEN + d1 * d1 + d2 * d2;
        }
        if (best_err < 0 || e < best_err) {
            best_err = e;
            best = i;
        }
    }
    return best;
}

// Returns the index of a shape that looks exactly like the cell, adding one if there is none. With
// a full table it settles for the nearest.
static int find_segment(const BAR *cell)
{
    int res = res_of(cell->dir);
    for (int i = 0; i < nSegment; i++) {
        const SEGMENT *s = &Segment[i];
        if ((s->dir | cell->dir) & DIR_GLYPH) {
            if (s->dir == cell->dir && s->val1 == cell->val1) return i;
            continue;
        }
        if (clip(s->val1, res) != cell->val1 || clip(s->val2, res) != cell->val2) continue;
        int same_style = s->style == cell->style;
        // Empty and completely filled halves look alike from either side, so these four tests
        // ignore the direction.
        if (cell->val1 == 0 && cell->val2 == 0 && same_style) return i;
        // Style does not matter for a full cell. That lets it use a fixed full block, whose style
        // drv_generic_text_bar_add_segment sets to 255.
        if (cell->val1 == res && cell->val2 == res) return i;
        if (cell->val1 == res && cell->val2 == 0 && same_style) return i;
        if (cell->val1 == 0 && cell->val2 == res && same_style) return i;
        // A partly filled shape depends on the edge it grows from, so a shared direction is
        // required.
        if (same_style && (s->dir & cell->dir)) return i;
    }
    SEGMENT shape = {cell->val1, cell->val2, cell->dir, cell->style, 0, -1};
    if (nSegment >= MAX_SEGMENTS) return closest_segment(&shape);
    Segment[nSegment] = shape;
    return nSegment++;
}

HOT static void rebuild_segments()
{
    // Keeps the fixed segments and those in use and closes the gaps. n never passes i, so entries
    // can be moved within the table.
    int n = fSegment;
    for (int i = fSegment; i < nSegment; i++)
        if (Segment[i].used) Segment[n++] = Segment[i];
    nSegment = n;

    // Indices from before the compaction are stale, so each bar cell looks its shape up again.
    for_bar_cells([](long i) {
        BAR *cell = &BarFB[i];
        if (cell->dir != 0) cell->segment = find_segment(cell);
    });
}

// Lowest error of row i over columns 0 .. n-1, ties to the lowest column.
static void row_minimum(int i, int n, int *min, int *arg)
{
    int best = FORBIDDEN, at = -1;
    const int *row = Error[i];
    for (int j = 0; j < n; j++) {
        if (row[j] < best) {
            best = row[j];
            at = j;
        }
    }
    *min = best;
    *arg = at;
}

// Merges the cheapest pair of shapes, one per round, until the rest fits the free characters.
// Fixed segments can take in others but are never given up themselves, since the rows searched
// start at fSegment.
HOT static void drv_generic_text_bar_pack_segments()
{
    int limit = fSegment + char_room();
    if (nSegment <= limit) return;

    int n = nSegment;
    // The diagonal is forbidden so that no segment is merged into itself.
    for (int i = 0; i < n; i++)
        for (int j = 0; j < n; j++) Error[i][j] = (i == j) ? FORBIDDEN : merge_error(&Segment[i], &Segment[j]);

    // where each segment's cells have gone; applied to the cells once at the end
    int alias[MAX_SEGMENTS];
    for (int k = 0; k < MAX_SEGMENTS; k++) alias[k] = k;
    int rowmin[MAX_SEGMENTS], rowarg[MAX_SEGMENTS];
    // Keeping each row's minimum spares a search of the whole table in every round.
    for (int i = fSegment; i < n; i++) row_minimum(i, n, &rowmin[i], &rowarg[i]);

    int pass = 1;
    int done = 0;
    while (!done) {
        // the first pair with the smallest error, i ascending, then j ascending
        int best = FORBIDDEN, bi = -1, bj = -1;
        for (int i = fSegment; i < n; i++) {
            // shapes already on the display keep their characters while others can go
            if (pass == 1 && Segment[i].used) continue;
            if (rowmin[i] < best) {
                best = rowmin[i];
                bi = i;
                bj = rowarg[i];
            }
        }
        // No permitted merge is left. The second pass also gives up shapes already on the display;
        // if that fails too, the table is cut to the limit.
        if (bi < 0) {
            if (pass == 1) {
                pass = 2;
                continue;
            }
            nSegment = n;
            message(0, "unable to compact bar characters");
            message(0, "nSegment=%d fSegment=%d CHARS=%d ICONS=%d", nSegment, fSegment, CHARS, ICONS);
            message(0, "Segment[0].val1=%d val2=%d", Segment[0].val1, Segment[0].val2);
            message(0, "Segment[1].val1=%d val2=%d", Segment[1].val1, Segment[1].val2);
            message(0, "Segment[2].val1=%d val2=%d", Segment[2].val1, Segment[2].val2);
            nSegment = limit;
            break;
        }

        int last = n - 1;
        // This has to precede the move below. With n = 10, bi = 4 and bj = 9, the cells of 4 first
        // go to 9; then 9 moves into slot 4 and both follow it there.
        for (int k = 0; k < MAX_SEGMENTS; k++)
            if (alias[k] == bi) alias[k] = bj;
        // The last segment fills the hole, and its row and column of errors move along. The copied
        // corner entry keeps the diagonal forbidden.
        if (bi != last) {
            Segment[bi] = Segment[last];
            for (int k = 0; k < n; k++) Error[bi][k] = Error[last][k];
            for (int k = 0; k < n; k++) Error[k][bi] = Error[k][last];
            for (int k = 0; k < MAX_SEGMENTS; k++)
                if (alias[k] == last) alias[k] = bi;
        }
        n--;
        if (n <= limit) {
            nSegment = n;
            done = 1;
            continue;
        }
        // column bi now holds what column last held; column last is gone
        for (int i = fSegment; i < n; i++) {
            // A row is searched again only if its minimum lay in a column that changed or
            // vanished; the others just compare the one new entry.
            if (i == bi || rowarg[i] == bi || rowarg[i] == last) {
                row_minimum(i, n, &rowmin[i], &rowarg[i]);
            } else if (bi < n && (Error[i][bi] < rowmin[i] || (Error[i][bi] == rowmin[i] && bi < rowarg[i]))) {
                rowmin[i] = Error[i][bi];
                rowarg[i] = bi;
            }
        }
    }

    // Aliases already point at the final slots, so one walk over the cells is enough however many
    // merges there were.
    for_bar_cells([&alias](long c) {
        int s = BarFB[c].segment;
        if (s >= 0 && s < MAX_SEGMENTS) BarFB[c].segment = alias[s];
    });
}

// Expects at least 8 zeroed bytes in map, because rows outside the shape are not written in every
// branch.
static void build_glyph(const SEGMENT *s, unsigned char *map)
{
    if (s->dir == DIR_GLYPH) {
        if (s->val1 >= 0 && (size_t)s->val1 < CellGlyphs.size()) memcpy(map, CellGlyphs[(size_t)s->val1].data(), 8);
        return;
    }
    // A row is one byte and at most 8 rows are built, so larger cells are drawn as 8.
    int xres = XRES < 0 ? 0 : (XRES > 8 ? 8 : XRES);
    int yres = YRES < 0 ? 0 : (YRES > 8 ? 8 : YRES);
    int v1 = s->val1 < 0 ? 0 : s->val1;
    int v2 = s->val2 < 0 ? 0 : s->val2;
    if (s->dir & (DIR_EAST | DIR_WEST)) {
        if (v1 > xres) v1 = xres;
        if (v2 > xres) v2 = xres;
        for (int r = 0; r < 8; r++) {
            // Rows 0..3 show the first value, rows 4..7 the second.
            int v = r < 4 ? v1 : v2;
            // With xres 5 and v 2, east gives 0xf8, whose low five bits are 11000, the two left
            // pixels; west gives 00011, the two right ones.
            if (s->dir & DIR_EAST)
                map[r] = (unsigned char)(0xff << (xres - v));
            else
                map[r] = (unsigned char)((1 << v) - 1);
        }
        if (s->style) {
            map[0] = 0xff;
            map[7] = 0xff;
            if (s->style & (STYLE_FIRST | STYLE_LAST)) {
                // Bit 4 is the leftmost pixel of a glyph 5 wide, bit 0 the rightmost.
                unsigned char edge = (s->style & STYLE_FIRST) ? 0x10 : 0x01;
                for (int r = 1; r < 7; r++) map[r] |= edge;
            }
        }
    } else if (s->dir & DIR_SOUTH) {
        if (v1 > yres) v1 = yres;
        for (int r = 0; r < yres; r++) map[r] = (unsigned char)(r < v1 ? (1 << xres) - 1 : 0);
    } else if (s->dir & DIR_NORTH) {
        if (v1 > yres) v1 = yres;
        // Fills upward from row 7: v1 = 3 lights rows 5, 6 and 7.
        for (int r = 8 - yres; r < 8; r++) map[r] = (unsigned char)(r >= 8 - v1 ? (1 << xres) - 1 : 0);
    }
}

// The character (relative to CHAR0) for a new bitmap, among those no segment holds: one
// that holds the bitmap already, else the lowest never defined, else the one out of use
// longest; -1 when none is free.
HOT static int free_code_for(const unsigned char *map)
{
    bool memory = glyph_memory();
    int never = -1, oldest = -1;
    for (int c = 0; c < char_room(); c++) {
        int taken = 0;
        for (int k = fSegment; k < nSegment && !taken; k++) taken = (Segment[k].ascii == c);
        if (taken) continue;
        // Without a record nothing is known of the character's content, so it counts as never
        // defined.
        if (!memory || !GlyphSent[(size_t)c]) {
            if (never < 0) never = c;
            continue;
        }
        // Taking this character saves the transfer, as define_char finds the bitmap already there.
        if (memcmp(&Glyphs[(size_t)c * (size_t)YRES], map, (size_t)YRES) == 0) return c;
        if (oldest < 0 || GlyphUse[(size_t)c] < GlyphUse[(size_t)oldest]) oldest = c;
    }
    return never >= 0 ? never : oldest;
}

HOT static void define_glyphs()
{
    for (int i = fSegment; i < nSegment; i++) {
        SEGMENT *s = &Segment[i];
        // A shape that kept its character needs no new bitmap.
        if (s->used || s->ascii != -1) continue;
        // the hook reads YRES rows; rows below the eighth stay dark (kept: no allocation per bar change)
        static std::vector<unsigned char> map;
        map.assign(YRES > 8 ? (size_t)YRES : 8, 0);
        build_glyph(s, map.data());
        int code = free_code_for(map.data());
        // The shape stays at -1, and assign_characters leaves its cells as they are.
        if (code < 0) continue;
        // Set at once, so that the next shape finds this character taken.
        s->ascii = code;
        bool sent = drv_generic_text_real_defchar ? define_char(CHAR0 + code, map.data()) : true;
        // These cells may already hold the right code, which the blit would take for unchanged.
        if (INVALIDATE && sent)
            for_bar_cells([i](long c) {
                if (BarFB[c].segment == i) BarFB[c].invalid = 1;
            });
    }
    if (!glyph_memory()) return;
    GlyphPass++;
    // Stamps each character in use, including those whose bitmap was not sent in this pass.
    for (int i = fSegment; i < nSegment; i++)
        if (Segment[i].ascii >= 0 && Segment[i].ascii < CHARS) GlyphUse[(size_t)Segment[i].ascii] = GlyphPass;
}

// Puts the characters of the chosen segments into the layout and marks which segments are in use,
// which the next rebuild and packing rely on. Needs define_glyphs before it and a blit after it.
HOT static void assign_characters()
{
    for (int i = 0; i < MAX_SEGMENTS; i++) Segment[i].used = 0;
    for_bar_cells([](long c) {
        int s = BarFB[c].segment;
        if (s >= 0 && s < nSegment) Segment[s].used = 1;
    });
    for_bar_cells([](long c) {
        BAR *cell = &BarFB[c];
        int s = cell->segment;
        // cells of a segment cut away by a failed packing keep their old character
        if (s < 0 || s >= nSegment || Segment[s].ascii == -1) return;
        char ch = (char)(s < fSegment ? Segment[s].ascii : CHAR0 + Segment[s].ascii);
        LayoutFB[c] = ch;
        if (cell->invalid) {
            cell->invalid = 0;
            // Comes after the layout has its new character, so the following blit sees a
            // difference and writes the cell.
            invalidate_display(c / LCOLS, c % LCOLS, ch);
        }
    });
}

// Takes up to res pixels from a running count, filling from the bar's start.
static int take_fill(long *count, int res)
{
    // Called cell by cell: a count of 7 with res 5 yields 5, then 2, then 0.
    if (*count >= res) {
        *count -= res;
        return res;
    }
    int v = (int)*count;
    *count = 0;
    return v;
}

// The same from the far end: the value counts lit pixels from the cell's end edge.
static int take_rest(long *count, int res)
{
    // The count holds the dark pixels before the lit part. For 7 of 15 pixels lit it starts at 8,
    // and three cells of 5 yield 0, 2 and 5.
    if (*count >= res) {
        *count -= res;
        return 0;
    }
    int v = res - (int)*count;
    *count = 0;
    return v;
}

// Fractions of a pixel are cut off: 0.5 of 40 gives 20, 0.99 gives 39, and 0.01 still gives 1 so
// that a bar never vanishes.
long drv_generic_text_bar_pixels(const double fraction, const long max)
{
    double v = (double)max * fraction;
    long n;
    // Not-a-number and values beyond max are sorted out before the cast, which is undefined for
    // numbers a long cannot hold.
    if (std::isnan(v) || v < 1.0)
        n = 1;
    else if (v >= (double)max)
        n = max;
    else
        n = (long)v;
    return n < 1 ? 1 : n;
}

// Needs the layout size from drv_generic_text_start. It also empties the segment table, so fixed
// segments are added after it.
int drv_generic_text_bar_init(const int single_segments)
{
    free(BarFB);
    BarFB = nullptr;
    long cells = (long)LROWS * LCOLS;
    if (cells > 0) BarFB = (BAR *)malloc(sizeof(BAR) * (size_t)cells);
    if (BarFB == nullptr) {
        message(0, "bar buffer allocation failed: out of memory");
        return -1;
    }
    for (long i = 0; i < cells; i++) BarFB[i] = empty_cell;
    BarBox = {1, 0, 1, 0};
    nSegment = 0;
    fSegment = 0;
    Single_Segments = single_segments;
    return 0;
}

void drv_generic_text_bar_add_segment(const int val1, const int val2, const DIRECTION dir, const int ascii)
{
    // Further segments are ignored silently once the table is full.
    if (fSegment >= MAX_SEGMENTS) return;
    SEGMENT *s = &Segment[fSegment];
    s->val1 = val1;
    s->val2 = val2;
    s->dir = dir;
    // The 255 keeps lit fixed segments from matching cells of style 0, except for the full cell in
    // find_segment.
    s->style = (val1 != 0 || val2 != 0) ? 255 : 0;
    s->used = 0;
    s->ascii = ascii;
    fSegment++;
    // Drops the variable shapes, so that the fixed ones lie together at the start of the table.
    nSegment = fSegment;
}

HOT int drv_generic_text_bar_draw(WIDGET *W)
{
    if (W == nullptr || W->data == nullptr) return -1;
    WIDGET_BAR *B = (WIDGET_BAR *)W->data;
    long row = W->row, col = W->col;
    long len = B->length > 0 ? B->length : 0;
    int dir = B->direction;
    int style = B->style;
    int horizontal = (dir == DIR_EAST || dir == DIR_WEST);

    if (horizontal)
        drv_generic_text_resizeFB(row + 1, col + len);
    else
        drv_generic_text_resizeFB(row + 1, col + 1);
    // Without drv_generic_text_bar_init there are no cells to draw into.
    if (BarFB == nullptr || LayoutFB == nullptr) return -1;

    if (row >= 0 && row < LROWS && col >= 0 && col < LCOLS && len > 0) {
        int res = res_of(dir);
        long max = len * (long)(res > 0 ? res : 0);
        long count1 = 0, count2 = 0;
        if (max > 0) {
            count1 = drv_generic_text_bar_pixels(B->val1, max);
            count2 = Single_Segments ? count1 : drv_generic_text_bar_pixels(B->val2, max);
        }
        if (horizontal)
            bar_box_add(row, row, col, col + len - 1);
        else if (dir == DIR_SOUTH || dir == DIR_NORTH)
            bar_box_add(row, row + len - 1, col, col);
        // Set ahead of the loop, which gives the bar's style only to cells that have none.
        if (style) BarFB[row * LCOLS + col].style = STYLE_FIRST;

        BAR *last = nullptr;
        if (dir == DIR_EAST || dir == DIR_WEST) {
            if (dir == DIR_WEST) {
                // Bars that grow from the far end are passed to take_rest as the count of dark
                // pixels in front.
                count1 = max - count1;
                count2 = max - count2;
            }
            for (long i = 0, c = col; i < len && c < LCOLS; i++, c++) {
                BAR *cell = &BarFB[row * LCOLS + c];
                cell->dir = dir;
                cell->segment = -1;
                if (style && cell->style == 0) cell->style = style;
                if (dir == DIR_EAST) {
                    cell->val1 = take_fill(&count1, XRES);
                    cell->val2 = take_fill(&count2, XRES);
                } else {
                    cell->val1 = take_rest(&count1, XRES);
                    cell->val2 = take_rest(&count2, XRES);
                }
                last = cell;
            }
            if (style && last != nullptr) last->style = STYLE_LAST;
        } else if (dir == DIR_SOUTH || dir == DIR_NORTH) {
            if (dir == DIR_NORTH) {
                count1 = max - count1;
                count2 = max - count2;
            }
            // A vertical bar that reaches below the layout is cut off at its last row.
            for (long i = 0, r = row; i < len && r < LROWS; i++, r++) {
                BAR *cell = &BarFB[r * LCOLS + col];
                cell->dir = dir;
                cell->segment = -1;
                if (dir == DIR_SOUTH) {
                    cell->val1 = take_fill(&count1, YRES);
                    cell->val2 = take_fill(&count2, YRES);
                } else {
                    cell->val1 = take_rest(&count1, YRES);
                    cell->val2 = take_rest(&count2, YRES);
                }
            }
        }
    }

    // a screen not shown keeps its cells; it gets its characters when it is shown
    if (!showing()) return 0;
    // These four steps build on each other: find shapes, merge them, define their bitmaps, write
    // their codes.
    rebuild_segments();
    drv_generic_text_bar_pack_segments();
    define_glyphs();
    assign_characters();
    // The whole layout is compared, since a new shape can change the characters of other bars too.
    drv_generic_text_blit(0, 0, LROWS, LCOLS);
    return 0;
}

int drv_generic_text_resize(const long rows, const long cols)
{
    return drv_generic_text_resizeFB(rows, cols);
}

int drv_generic_text_bar_segments()
{
    return nSegment;
}

// For a display that lost its content: defines every character sent so far, then writes all cells
// shared by layout and display. The bitmaps go first, so that no cell appears with a wrong one.
void drv_generic_text_redraw()
{
    for (size_t k = 0; k < GlyphSent.size() && drv_generic_text_real_defchar; k++)
        if (GlyphSent[k]) drv_generic_text_real_defchar(CHAR0 + (int)k, &Glyphs[k * (size_t)YRES]);
    if (LayoutFB == nullptr || DisplayFB == nullptr) return;
    // every cell differs from what the display is believed to show, so every cell is sent
    for (long r = 0; r < DROWS && r < LROWS; r++)
        for (long c = 0; c < DCOLS && c < LCOLS; c++) DisplayFB[r * DCOLS + c] = (char)~LayoutFB[r * LCOLS + c];
    drv_generic_text_blit(0, 0, DROWS, DCOLS);
}

int drv_generic_text_quit()
{
    // Brings the layout's own buffers back into the globals, so that those are freed below; the
    // buffers of other screens stay with their records.
    select_target(nullptr);
    Shown = nullptr;
    Batch = 0;
    free(LayoutFB);
    free(DisplayFB);
    free(BarFB);
    LayoutFB = nullptr;
    DisplayFB = nullptr;
    BarFB = nullptr;
    Glyphs.clear();
    GlyphSent.clear();
    GlyphUse.clear();
    CellGlyphs.clear();
    widget_unregister();
    charmap_select(CHARMAP_NONE);
    return 0;
}

/* ---------------- other screens ---------------- */

TEXT_SCREEN *drv_generic_text_screen_new()
{
    // A screen gets the display's size, so it can be created only after the start.
    if (DROWS <= 0 || DCOLS <= 0 || (long)DROWS * DCOLS > MAX_CELLS) return nullptr;
    size_t cells = (size_t)DROWS * (size_t)DCOLS;
    TEXT_SCREEN *s = (TEXT_SCREEN *)calloc(1, sizeof(TEXT_SCREEN));
    char *fb = (char *)malloc(cells);
    BAR *bars = (BAR *)malloc(sizeof(BAR) * cells);
    if (s == nullptr || fb == nullptr || bars == nullptr) {
        message(0, "%s: framebuffer could not be allocated: malloc() failed", drv_name());
        free(s);
        free(fb);
        free(bars);
        return nullptr;
    }
    memset(fb, ' ', cells);
    for (size_t i = 0; i < cells; i++) bars[i] = empty_cell;
    *s = {fb, bars, DROWS, DCOLS, {1, 0, 1, 0}};
    return s;
}

void drv_generic_text_screen_free(TEXT_SCREEN *s)
{
    if (s == nullptr) return;
    // The screen leaves the display and the globals before its memory goes. Switching away also
    // writes the current buffer pointers into its record, and those are the ones to free.
    if (Shown == s) drv_generic_text_screen_show(nullptr);
    if (Target == s) select_target(nullptr);
    free(s->layout);
    free(s->bars);
    free(s);
}

void drv_generic_text_screen_begin(TEXT_SCREEN *s)
{
    select_target(s);
    // Holds back output until drv_generic_text_screen_end, so that the display never shows a
    // half-drawn screen.
    Batch = 1;
    // The layout's own content is kept, as widgets redraw only their own cells.
    if (s == nullptr) return;
    memset(LayoutFB, ' ', (size_t)LROWS * (size_t)LCOLS);
    // Cells outside the box were never used, so clearing the box clears them all.
    for_bar_cells([](long i) { BarFB[i] = empty_cell; });
    BarBox = {1, 0, 1, 0};
}

void drv_generic_text_screen_end()
{
    // Has to be 0 before the blit, which sends nothing during a batch.
    Batch = 0;
    if (Target == Shown && BarFB != nullptr) {
        rebuild_segments();
        drv_generic_text_bar_pack_segments();
        define_glyphs();
        assign_characters();
    }
    drv_generic_text_blit(0, 0, LROWS, LCOLS);
    select_target(nullptr);
}

void drv_generic_text_screen_show(TEXT_SCREEN *s)
{
    if (s == Shown) return;
    // Target and batch are restored at the end, so the shown screen can change while another is
    // being drawn.
    TEXT_SCREEN *target = Target;
    int batch = Batch;
    Shown = s;
    select_target(s);
    Batch = 0;
    // the screen now shown gets every bar character: the shapes of the one before go
    nSegment = fSegment;
    // Characters are assigned only now, because a hidden screen stores its cells without them.
    if (BarFB != nullptr) {
        rebuild_segments();
        drv_generic_text_bar_pack_segments();
        define_glyphs();
        assign_characters();
    }
    // DisplayFB still describes the screen shown before, so just the cells that differ are sent.
    drv_generic_text_blit(0, 0, LROWS, LCOLS);
    Batch = batch;
    select_target(target);
}

void drv_generic_text_screen_write(int row, int col, const char *text, int len)
{
    // Works between begin and end on a screen of its own; the layout itself is refused.
    if (Target == nullptr || text == nullptr) return;
    for (int i = 0; i < len; i++) {
        long c = (long)col + i;
        if (row < 0 || row >= LROWS || c < 0 || c >= LCOLS) continue;
        LayoutFB[(long)row * LCOLS + c] = text[i];
        // text drawn later covers a bar cell
        if (BarFB != nullptr) BarFB[(long)row * LCOLS + c] = empty_cell;
    }
}

int drv_generic_text_glyph_draw(int row, int col, const unsigned char *map)
{
    if (Target == nullptr || BarFB == nullptr || map == nullptr) return -1;
    // A glyph outside the screen is clipped like text and is no error.
    if (row < 0 || row >= LROWS || col < 0 || col >= LCOLS) return 0;
    std::array<unsigned char, 8> g;
    memcpy(g.data(), map, 8);
    // An equal bitmap gets the same number, so repeated glyphs share one user-defined character.
    size_t id = 0;
    while (id < CellGlyphs.size() && CellGlyphs[id] != g) id++;
    if (id == CellGlyphs.size()) {
        if (CellGlyphs.size() >= MAX_GLYPHS) return -1;
        CellGlyphs.push_back(g);
    }
    BAR *cell = &BarFB[(long)row * LCOLS + col];
    *cell = {(int)id, (int)id, DIR_GLYPH, 0, -1, 0};
    // Without this the bar passes would not visit the cell and it would get no character.
    bar_box_add(row, row, col, col);
    return 0;
}
