// Feeds the text layer random geometry, text fields, bars and icons: every write
// must stay on the display, the segment table within its bound, and nothing may
// read or write outside a buffer.
#include <math.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "core/debug.h"
#include "drivers/drv.h"
#include "drivers/drv_generic_text.h"
#include "expr/evaluator.h"
#include "widgets/widget_bar.h"
#include "widgets/widget_icon.h"
#include "widgets/widget_text.h"

namespace {

void quiet(int, const char *) {}

// A zero-length write aborts as well, so the layer must skip writes with nothing to send. The last
// column may be filled exactly: with DCOLS at 40, col 38 and len 2 pass, len 3 does not.
void check_write(const int row, const int col, const char *data, const int len)
{
    if (row < 0 || row >= DROWS || col < 0 || len <= 0 || col + len > DCOLS || data == nullptr) abort();
}

void check_defchar(const int ascii, const unsigned char *matrix)
{
    if (matrix == nullptr || ascii < CHAR0 || ascii >= CHAR0 + CHARS) abort();
    // Reads all YRES rows so that a sanitizer sees a bitmap that is too short; volatile keeps the
    // compiler from dropping a sum nobody uses.
    volatile unsigned char sum = 0;
    for (int r = 0; r < YRES; r++) sum = (unsigned char)(sum + matrix[r]);
}

// Turns the fuzz bytes into choices, one byte each. Exhausted input yields 0, so range() then
// returns lo; otherwise it wraps the byte into the span: range(-3, 60) on byte 70 gives -3 + 70 %
// 64 = 3.
struct Input {
    const uint8_t *p;
    size_t n;
    int byte() { return n ? (n--, *p++) : 0; }
    int range(int lo, int hi) { return lo + byte() % (hi - lo + 1); }
    bool empty() const { return n == 0; }
};

double fraction(Input &in)
{
    // Besides NaN, the infinities and a huge value, this gives -15.9375 to 0 for selector 4 and 0
    // to 1.275 for selectors 5 to 7, which also covers values a little above 1.
    switch (in.byte() % 8) {
    case 0: return NAN;
    case 1: return INFINITY;
    case 2: return -INFINITY;
    case 3: return 1e300;
    case 4: return -(in.byte() / 16.0);
    default: return in.byte() / 200.0;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    message_hook(quiet);
    Input in{data, size};
    TEXT_DISPLAY display = {"Fuzz", 0, 0, 0, 0, 0, 0, 0, 0, CHARMAP_NONE, check_write, check_defchar};
    display.rows = in.range(0, 8);
    display.cols = in.range(0, 40);
    display.xres = in.range(0, 8);
    display.yres = in.range(0, 16);
    display.chars = in.range(0, 16);
    display.char0 = in.range(0, 8);
    ICONS = in.range(0, display.chars);
    display.goto_cost = in.range(0, 3);
    display.invalidate = in.byte() & 1;

    // The second call, and the byte it takes, happen only when the first returns 0. If either
    // fails, drawing is skipped but the teardown below still runs.
    if (drv_generic_text_start("Display:Fuzz", &display) == 0 && drv_generic_text_bar_init(in.byte() & 1) == 0) {
        for (int k = in.range(0, 3); k > 0; k--)
            drv_generic_text_bar_add_segment(in.range(0, 255), in.range(0, 255), (DIRECTION)in.range(0, 255),
                                             in.range(0, 255));

        // Widgets keep pointers to elements of these vectors between steps, so the vectors are
        // sized once and must not grow.
        std::vector<WIDGET_TEXT> texts(8);
        std::vector<WIDGET_BAR> bars(8);
        std::vector<WIDGET_ICON> icons(4);
        std::vector<std::string> fields(8);
        std::vector<std::vector<unsigned char>> maps(4);
        std::vector<WIDGET> widgets(20);
        int steps = 0;
        while (!in.empty() && steps++ < 64) {
            int slot = in.byte();
            // Twenty widgets share eight texts, eight bars and four icons, so one payload can be
            // drawn at several positions and a widget can change kind between steps.
            WIDGET &w = widgets[(size_t)(slot % 20)];
            w.name = (char *)"W";
            w.row = in.range(-3, 60);
            w.col = in.range(-3, 90);
            switch (in.byte() % 3) {
            case 0: {
                WIDGET_TEXT &t = texts[(size_t)(slot % 8)];
                std::string &f = fields[(size_t)(slot % 8)];
                f.clear();
                // Starts at 1 so that no NUL cuts the field short of its chosen length.
                for (int k = in.range(0, 50); k > 0; k--) f += (char)in.range(1, 255);
                t.buffer = f.data();
                w.data = &t;
                drv_generic_text_draw(&w);
                break;
            }
            case 1: {
                WIDGET_BAR &b = bars[(size_t)(slot % 8)];
                static const DIRECTION dirs[] = {DIR_EAST, DIR_WEST, DIR_NORTH, DIR_SOUTH, (DIRECTION)0,
                                                 (DIRECTION)3, (DIRECTION)255};
                b.direction = dirs[in.byte() % 7];
                b.length = in.range(-2, 60);
                b.style = in.byte() % 8;
                b.val1 = fraction(in);
                b.val2 = fraction(in);
                w.data = &b;
                drv_generic_text_bar_draw(&w);
                if (drv_generic_text_bar_segments() > 128) abort();
                break;
            }
            default: {
                WIDGET_ICON &i = icons[(size_t)(slot % 4)];
                std::vector<unsigned char> &m = maps[(size_t)(slot % 4)];
                // Set up anew only when the widget last held something else; otherwise the icon
                // keeps its state from the previous draw. With maxmap 0 the map is empty, the
                // bitmap null and curmap 0.
                if (w.data != &i) {
                    i = WIDGET_ICON{};
                    i.ascii = -1;
                    i.prvmap = -1;
                    i.maxmap = in.range(0, 3);
                    m.assign((size_t)i.maxmap * (size_t)YRES, (unsigned char)in.byte());
                    i.bitmap = m.empty() ? nullptr : m.data();
                }
                i.curmap = in.range(0, 3) % (i.maxmap ? i.maxmap : 1);
                i.visible.result.type = R_NUMBER;
                i.visible.result.number = in.byte() & 1;
                w.data = &i;
                drv_generic_text_icon_draw(&w);
                break;
            }
            }
        }
    }
    drv_generic_text_quit();
    DeleteFunctions();
    // These hooks are globals that outlive the run, so they are cleared before the next input.
    drv_generic_text_real_write = nullptr;
    drv_generic_text_real_defchar = nullptr;
    message_hook(nullptr);
    return 0;
}
