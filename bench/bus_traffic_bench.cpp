// Bus traffic and CPU per frame of the HD44780 driver on a 20x4 display, with
// the pin-level model behind the ppdev calls and the fake clock standing in for
// the controller waits (so they cost no time here). Counters: instructions
// (cursor moves) and data bytes the controllers receive per frame.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "config/cfg.h"
#include "core/clock.h"
#include "core/debug.h"
#include "core/timer.h"
#include "drivers/drv_HD44780.h"
#include "drivers/port.h"
#include "expr/evaluator.h"
#include "sim/recorder.h"
#include "tests/support/model_port.h"
#include "widgets/layout.h"

namespace {

// Runs the display driver and the widget layer against a simulated parallel port and counts what
// reaches the simulated display. A Bench object sets everything up. Each measured frame then sets
// variables and steps the fake clock so that the widget timers fire, and the driver's port calls
// pass through the backend table to the model, whose traffic the recorder collects. The port, the
// recorder and the model switch are globals shared by all the benchmarks, so only one Bench may
// exist at a time.
MODEL_PORT port;
SIM_RECORDER rec;
bool with_model = true;  // false: the port calls go nowhere, leaving only the daemon's own work

// The model takes its time from the same fake clock as the timers, so it moves only when that
// clock is advanced: 1000 s reads as 1,000,000,000,000 ns, and one frame adds 100,000,000.
uint64_t fake_ns(void *)
{
    struct timeval tv;
    clock_now(&tv);
    return (uint64_t)tv.tv_sec * 1000000000ULL + (uint64_t)tv.tv_usec * 1000ULL;
}

int b_open(const char *, int)
{
    // Any non-negative number passes for an open descriptor; b_ioctl and b_close ignore it, so
    // nothing real stands behind it.
    return 1000;
}

int b_close(int)
{
    return 0;
}

int b_ioctl(int, unsigned long req, void *arg)
{
    if (!with_model) {
        // Read requests must still fill the caller's byte, or it would use an unset value; other
        // requests just succeed.
        if (req == PPRDATA || req == PPRSTATUS || req == PPRCONTROL)
            *(unsigned char *)arg = 0;
        return 0;
    }
    return model_port_ppdev(&port, req, arg);
}

int b_ioperm(unsigned long, unsigned long, int)
{
    return 0;
}

int b_iopl(int)
{
    return 0;
}

void b_outb(unsigned char, unsigned short)
{
}

unsigned char b_inb(unsigned short)
{
    return 0;
}

// Initialised by position, so the functions must stay in the order of the PORT_BACKEND fields.
const PORT_BACKEND backend = {"bench", b_open, b_close, b_ioctl, b_ioperm, b_iopl, b_outb, b_inb};

void quiet(int, const char *)
{
}

// Every update period is 100 ms to match the step in frame(). The expressions are bare variable
// names, which the Bench constructor has to define. Cells covers all 80 positions with four
// 20-wide texts.
const char *kConfig = R"(
Display LCD {
    Driver 'HD44780'
    Port '/dev/parport0'
    Size '20x4'
    Icons 1
}
Widget R0 {
    class 'Text'
    expression r0
    width 20
    update 100
}
Widget R1 {
    class 'Text'
    expression r1
    width 20
    update 100
}
Widget R2 {
    class 'Text'
    expression r2
    width 20
    update 100
}
Widget R3 {
    class 'Text'
    expression r3
    width 20
    update 100
}
Widget T {
    class 'Text'
    expression t
    width 10
    update 100
}
Widget N {
    class 'Text'
    prefix 'n='
    expression n
    precision 1
    width 8
    align 'R'
    update 100
}
Widget BarA {
    class 'Bar'
    expression a
    expression2 b
    max 100
    length 10
    update 100
}
Widget BarB {
    class 'Bar'
    expression b
    max 100
    length 8
    style 'H'
    update 100
}
Widget BarC {
    class 'Bar'
    expression a
    max 100
    length 6
    direction 'W'
    update 100
}
Widget Clock {
    class 'Text'
    expression c
    width 5
    update 100
}
Widget Beat {
    class 'Icon'
    speed 100
    Bitmap.Row1 '.....|*****'
    Bitmap.Row2 '.....|*...*'
    Bitmap.Row3 '.....|*...*'
    Bitmap.Row4 '..*..|*...*'
    Bitmap.Row5 '.....|*...*'
    Bitmap.Row6 '.....|*...*'
    Bitmap.Row7 '.....|*...*'
    Bitmap.Row8 '.....|*****'
}
Layout Cells {
    Row1.Col1 'R0'
    Row2.Col1 'R1'
    Row3.Col1 'R2'
    Row4.Col1 'R3'
}
Layout Demo {
    Row1.Col1 'T'
    Row1.Col12 'N'
    Row2.Col1 'BarA'
    Row2.Col12 'BarB'
    Row3.Col1 'BarC'
    Row3.Col8 'Clock'
    Row3.Col14 'R0'
    Row4.Col1 'R1'
    Row4.Col20 'Beat'
}
)";

struct Bench {
    std::string dir, path;
    Bench(const char *layout)
    {
        message_hook(quiet);
        // mkdtemp overwrites the X characters in place, so this must be a writable array and not a
        // string literal.
        char t[] = "/tmp/velmora-bench-XXXXXX";
        dir = mkdtemp(t);
        path = dir + "/velmora.conf";
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ssize_t n = write(fd, kConfig, strlen(kConfig));
        (void)n;
        close(fd);
        cfg_init(path.c_str());

        struct timeval start = {1000, 0};
        clock_fake(&start);
        // Starts from a fresh model, because the global still holds the state of the previous
        // Bench; the lines below then fill it in again.
        port = MODEL_PORT();
        SIM_HD_CONFIG cfg;
        sim_lcd_init(&port.lcd, 20, 4, 1, &cfg);
        port.lcd.now = fake_ns;
        SIM_WIRING w = sim_wiring_parport(8);
        sim_pp_init(&port.pp, &port.lcd, &w);
        sim_rec_attach(&rec, &port.lcd);
        // Has to come before drv_HD_init, so that the driver's first open already goes to b_open.
        port_backend_install(&backend);

        for (const char *v : {"r0", "r1", "r2", "r3", "t", "c"})
            SetVariableString(v, "");
        for (const char *v : {"n", "a", "b"})
            SetVariableNumeric(v, 0);
        drv_HD_init("Display:LCD", 1);
        layout_init(layout);
        // Draws the first screen and then drops the recorded start-up traffic, so that counting
        // begins with a screen already drawn.
        frame();
        sim_rec_clear(&rec);
    }
    ~Bench()
    {
        // The driver quits while the bench backend is still installed, so its last port calls do
        // not reach a real port.
        drv_HD_quit(1);
        timer_exit();
        DeleteFunctions();
        DeleteVariables();
        cfg_exit();
        port_backend_install(nullptr);
        clock_fake(nullptr);
        // The file goes first because rmdir removes only an empty directory.
        unlink(path.c_str());
        rmdir(dir.c_str());
        message_hook(nullptr);
    }
    // One pass of every widget: 100 ms of fake time through the timer table.
    void frame()
    {
        struct timespec d;
        // The first call runs timers already due at the current time, the second those that fall
        // due after the step. The delay returned in d is ignored, since the fake clock replaces
        // sleeping.
        timer_process(&d);
        clock_advance(100);
        timer_process(&d);
    }
};

// k cells spread evenly over the 80 change in every frame (k = 0 is a steady screen).
void BM_ChangedCells(benchmark::State &state)
{
    Bench b("Cells");
    int k = (int)state.range(0);
    std::string rows[4] = {std::string(20, 'a'), std::string(20, 'a'), std::string(20, 'a'), std::string(20, 'a')};
    const char *names[4] = {"r0", "r1", "r2", "r3"};
    for (int r = 0; r < 4; r++)
        SetVariableString(names[r], rows[r].c_str());
    // Turns the empty rows into 80 letters outside the measurement, so the first counted frame
    // holds only the toggled cells.
    b.frame();
    sim_rec_clear(&rec);
    long frames = 0;
    for (auto _ : state) {
        for (int i = 0; i < k; i++) {
            // With k = 4 this picks cells 0, 20, 40 and 60, the first column of each row; with k =
            // 10 every eighth cell, where cell 24 is row 1, column 4. Up to k = 80 the cells are
            // distinct, and k = 0 never reaches the division.
            int cell = i * 80 / k;
            char &c = rows[cell / 20][(size_t)(cell % 20)];
            c = c == 'a' ? 'b' : 'a';
        }
        // All four rows are set even when unchanged, so this part of the work is the same for each
        // k.
        for (int r = 0; r < 4; r++)
            SetVariableString(names[r], rows[r].c_str());
        b.frame();
        frames++;
    }
    state.counters["cmds/frame"] = (double)sim_rec_count(&rec, SIM_HD_INSTR, -1) / (double)frames;
    state.counters["data/frame"] = (double)sim_rec_count(&rec, SIM_HD_DATA, -1) / (double)frames;
    // A total for the whole run, not a figure per frame.
    state.counters["violations"] = (double)sim_lcd_violations(&port.lcd);
    sim_rec_clear(&rec);
}
BENCHMARK(BM_ChangedCells)->Arg(0)->Arg(1)->Arg(4)->Arg(10)->Arg(20)->Arg(40)->Arg(80)->Iterations(100);

// The demo layout of ten widgets, every value moving each frame.
void BM_DemoFrame(benchmark::State &state)
{
    Bench b("Demo");
    long frames = 0;
    char buf[32];
    for (auto _ : state) {
        snprintf(buf, sizeof(buf), "load %ld", frames % 7);
        SetVariableString("t", buf);
        SetVariableNumeric("n", (double)(frames % 1000) / 10.0);
        // The steps 7 and 13 share no factor with 100, so each bar value takes all of 0 to 99
        // before repeating. Frame 15 gives a = 5 and b = 95.
        SetVariableNumeric("a", (double)(frames * 7 % 100));
        SetVariableNumeric("b", (double)(frames * 13 % 100));
        snprintf(buf, sizeof(buf), "%02ld:%02ld", frames / 60 % 60, frames % 60);
        SetVariableString("c", buf);
        SetVariableString("r0", frames % 2 ? "up" : "dn");
        snprintf(buf, sizeof(buf), "frame %ld", frames);
        SetVariableString("r1", buf);
        b.frame();
        frames++;
        // Keeps the recorder from growing without limit in long runs. The counts are then
        // incomplete, which is why the counters below are reported only up to 100000 frames.
        if (frames > 100000 && rec.ev.size() > 100000)
            sim_rec_clear(&rec);
    }
    if (frames <= 100000 && with_model) {
        state.counters["cmds/frame"] = (double)sim_rec_count(&rec, SIM_HD_INSTR, -1) / (double)frames;
        state.counters["data/frame"] = (double)sim_rec_count(&rec, SIM_HD_DATA, -1) / (double)frames;
    }
}
BENCHMARK(BM_DemoFrame)->Iterations(100);
// No fixed iteration count here: the library chooses one long enough for a steady time.
BENCHMARK(BM_DemoFrame)->Name("BM_DemoFrame/cpu_with_model");

// The same frames with the port calls going nowhere: the CPU the daemon itself spends per frame.
void BM_DemoFrameDaemonOnly(benchmark::State &state)
{
    // Switched before BM_DemoFrame builds its Bench, so the driver's start also bypasses the
    // model, and restored for the benchmarks that follow.
    with_model = false;
    BM_DemoFrame(state);
    with_model = true;
}
BENCHMARK(BM_DemoFrameDaemonOnly);

}  // namespace
