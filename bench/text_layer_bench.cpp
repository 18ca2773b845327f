// CPU per frame of the text layer: a 20x4 layout of ten widgets evaluated, composed
// and blitted each frame (no controller waits: the write hook only counts), and the
// worst case of bar packing, a screen that needs 128 distinct shapes.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "config/cfg.h"
#include "core/clock.h"
#include "core/debug.h"
#include "core/timer.h"
#include "drivers/drv.h"
#include "drivers/drv_generic_text.h"
#include "expr/evaluator.h"
#include "widgets/widget.h"
#include "widgets/widget_bar.h"
#include "widgets/widget_icon.h"
#include "widgets/widget_text.h"

// Times the generic text driver against a fake display whose hooks throw the output away, so only
// the CPU cost of evaluating, composing and comparing remains. Each benchmark writes a temporary
// config, loads it, starts the display, draws once outside the timed loop and then measures
// repeated draws. The config has to be loaded before the display starts and is released last. The
// two counters here are shared through the write hook, so a benchmark that reports them must zero
// them just before its loop.
static long moves, bytes;

static void count_write(const int, const int, const char *, const int len)
{
    moves++;
    bytes += len;
}

static void count_defchar(const int, const unsigned char *) {}

static void quiet(int, const char *) {}

// mkstemp fills in the X characters in place, and the name is copied into the returned string, so
// it outlives the local array. A short write aborts too. The caller has to unlink the file.
static std::string write_config(const std::string &text)
{
    char tmpl[] = "/tmp/velmora-textbench-XXXXXX";
    int fd = mkstemp(tmpl);
    if (fd < 0 || write(fd, text.data(), text.size()) != (ssize_t)text.size()) abort();
    close(fd);
    return tmpl;
}

// Expressions that use t change from frame to frame, while the quoted ones in If and Up stay
// constant, so a frame mixes changed and unchanged fields.
static const char *demo_config = R"(Display Fake {
    Icons 1
}
Widget CPU {
    class 'Text'
    expression (t * 7) % 100
    prefix 'CPU '
    postfix '%'
    width 10
    precision 0
    align 'R'
}
Widget CPUBar {
    class 'Bar'
    expression (t * 7) % 100
    expression2 (t * 3) % 100
    min 0
    max 100
    length 10
}
Widget Mem {
    class 'Text'
    expression t * 1.5
    prefix 'Mem '
    width 10
    precision 1
}
Widget MemBar {
    class 'Bar'
    expression (t * 5) % 100
    min 0
    max 100
    length 9
    style 'hollow'
}
Widget Heart {
    class 'Icon'
    speed 1000
    Bitmap.Row1 '.....|.*.*.'
    Bitmap.Row2 '.*.*.|*****'
    Bitmap.Row3 '*****|*****'
    Bitmap.Row4 '*****|.***.'
    Bitmap.Row5 '.***.|..*..'
}
Widget If {
    class 'Text'
    expression 'eth0'
    width 6
}
Widget Rate {
    class 'Text'
    expression t * 1234.5
    postfix ' B/s'
    width 14
    precision 0
    align 'R'
}
Widget Up {
    class 'Text'
    expression 'up 3d'
    width 8
}
Widget Hour {
    class 'Text'
    expression t % 24
    prefix 'h'
    width 6
    precision 0
}
Widget Sec {
    class 'Text'
    expression t % 60
    width 6
    precision 2
    align 'C'
}
)";

static void register_classes()
{
    // The draw functions are set on copies, which leaves the shared class descriptors as they
    // were.
    WIDGET_CLASS text = Widget_Text, bar = Widget_Bar, icon = Widget_Icon;
    text.draw = drv_generic_text_draw;
    bar.draw = drv_generic_text_bar_draw;
    icon.draw = drv_generic_text_icon_draw;
    widget_register(&text);
    widget_register(&bar);
    widget_register(&icon);
}

static void start_display()
{
    TEXT_DISPLAY display = {"Fake", 4, 20, 5, 8, 8, 0, 1, 0, CHARMAP_NONE, count_write, count_defchar};
    if (drv_generic_text_start("Display:Fake", &display) != 0 || drv_generic_text_icon_init() != 0 ||
        drv_generic_text_bar_init(0) != 0)
        abort();
    drv_generic_text_bar_add_segment(0, 0, (DIRECTION)255, 32);
    drv_generic_text_bar_add_segment(255, 255, (DIRECTION)255, 255);
    register_classes();
}

static void stop_display()
{
    // The benchmarks run in one process, so everything registered or loaded is dropped here for
    // the next one to start afresh.
    drv_generic_text_quit();
    timer_exit();
    DeleteFunctions();
    DeleteVariables();
    cfg_exit();
}

static void BM_Frame20x4TenWidgets(benchmark::State &state)
{
    message_hook(quiet);
    struct timeval start = {1000, 0};
    clock_fake(&start);
    std::string path = write_config(demo_config);
    if (cfg_init(path.c_str()) != 0) abort();
    start_display();
    // The places tile all 80 cells without overlap: row 1, for example, holds Mem in columns 0-9,
    // MemBar in 10-18 and Heart in 19. Changing a width or length in the config means changing
    // these too.
    struct Place {
        const char *name;
        int row, col;
    } places[] = {{"CPU", 0, 0}, {"CPUBar", 0, 10}, {"Mem", 1, 0}, {"MemBar", 1, 10}, {"Heart", 1, 19}, {"If", 2, 0}, {"Rate", 2, 6}, {"Up", 3, 0}, {"Hour", 3, 8}, {"Sec", 3, 14}};
    for (const Place &p : places) widget_add(p.name, PLACE_ROWCOL, 1, p.row, p.col);

    double t = 0;
    struct timespec delay;
    // Set before the first pass, because the widget expressions read t.
    SetVariableNumeric("t", t);
    timer_process(&delay);  // the first frame draws everything
    // Zeroed after the full first draw, which would otherwise inflate the averages.
    moves = bytes = 0;
    long frames = 0;
    for (auto _ : state) {
        SetVariableNumeric("t", ++t);
        // Moves the fake clock on, so timers come due without real waiting.
        clock_advance(1000);
        timer_process(&delay);
        frames++;
    }
    state.counters["moves/frame"] = (double)moves / (double)frames;
    state.counters["bytes/frame"] = (double)bytes / (double)frames;
    stop_display();
    unlink(path.c_str());
    clock_fake(nullptr);
    message_hook(nullptr);
}
BENCHMARK(BM_Frame20x4TenWidgets)->Unit(benchmark::kMicrosecond);

// One-cell bars of every shape of every direction (174 distinct shapes beyond the
// display): each draw rebuilds 128 segments and packs them into the 8 characters.
static void BM_BarDrawPacking128Segments(benchmark::State &state)
{
    message_hook(quiet);
    struct timeval start = {1000, 0};
    clock_fake(&start);
    std::string path = write_config("Display Fake {\n}\n");
    if (cfg_init(path.c_str()) != 0) abort();
    start_display();

    std::vector<WIDGET> widgets;
    std::vector<WIDGET_BAR> bars;
    widgets.reserve(400);
    bars.reserve(400);
    int n = 0;
    for (DIRECTION dir : {DIR_EAST, DIR_WEST, DIR_NORTH, DIR_SOUTH}) {
        // Steps per cell along the bar: 5 across, 8 up. All pairs give 2 * 25 + 2 * 64 = 178 bars.
        int res = (dir == DIR_EAST || dir == DIR_WEST) ? 5 : 8;
        for (int p1 = 1; p1 <= res; p1++)
            for (int p2 = 1; p2 <= res; p2++) {
                WIDGET_BAR b{};
                b.direction = dir;
                b.length = 1;
                // The half step keeps rounding errors away from a step boundary: p1 = 3 of 5 gives
                // 0.7, or 3.5 steps. The last step gives 1.1, slightly more than a full cell.
                b.val1 = (p1 + 0.5) / res;
                b.val2 = (p2 + 0.5) / res;
                bars.push_back(b);
                WIDGET w{};
                w.name = (char *)"B";
                // Every bar gets a cell of its own below the four display rows: the last, n = 177,
                // lands at row 18, column 17.
                w.row = 10 + 2 * (n / 40);
                w.col = n % 40;
                widgets.push_back(w);
                n++;
            }
    }
    for (size_t i = 0; i < widgets.size(); i++) {
        // Addresses are taken only once the vector has stopped growing, since a reallocation would
        // leave them dangling.
        widgets[i].data = &bars[i];
        drv_generic_text_bar_draw(&widgets[i]);
    }
    size_t i = 0;
    int peak = 0;
    for (auto _ : state) {
        drv_generic_text_bar_draw(&widgets[i++ % widgets.size()]);
        // Keeps the highest count seen after any timed draw, and that is what "segments after"
        // reports, not the final count.
        if (drv_generic_text_bar_segments() > peak) peak = drv_generic_text_bar_segments();
    }
    state.counters["segments after"] = peak;
    stop_display();
    unlink(path.c_str());
    clock_fake(nullptr);
    message_hook(nullptr);
}
BENCHMARK(BM_BarDrawPacking128Segments)->Unit(benchmark::kMicrosecond);

// The blit alone: one text field of 20 characters with k changed cells per frame.
static void BM_BlitChangedCells(benchmark::State &state)
{
    std::string path = write_config("Display Fake {\n}\n");
    if (cfg_init(path.c_str()) != 0) abort();
    start_display();
    WIDGET w{};
    WIDGET_TEXT t{};
    char buf[21] = "abcdefghijklmnopqrst";
    w.name = (char *)"T";
    w.data = &t;
    t.buffer = buf;
    drv_generic_text_draw(&w);
    int k = (int)state.range(0);
    moves = bytes = 0;
    long frames = 0;
    for (auto _ : state) {
        // Flipping 0x20 swaps the case of an ASCII letter, so each chosen cell differs from the
        // previous frame and never becomes a terminator. The index spreads the cells evenly: k = 4
        // picks 0, 5, 10 and 15.
        for (int c = 0; c < k; c++) buf[(c * 20) / k] ^= 0x20;
        drv_generic_text_draw(&w);
        frames++;
    }
    state.counters["moves/frame"] = (double)moves / (double)frames;
    state.counters["bytes/frame"] = (double)bytes / (double)frames;
    stop_display();
    unlink(path.c_str());
}
// Keep k within 1 to 20: above that, some cells would be flipped twice in a frame and end up
// unchanged.
BENCHMARK(BM_BlitChangedCells)->Arg(1)->Arg(4)->Arg(20)->Unit(benchmark::kNanosecond);
