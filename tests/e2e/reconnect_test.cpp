// The whole daemon against a simulator that is stopped and started again on the same
// socket: the daemon lives on, says so once, and the full current screen comes back.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdio.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/sim_session.h"

namespace {

const char *widgets =
    "Widget Hello {\n  class 'text'\n  expression 'Hello velmora'\n  width 16\n  update 0\n}\n"
    "Widget Bar {\n  class 'bar'\n  expression 55\n  min 0\n  max 100\n  length 10\n  update 100\n}\n"
    "Widget Icon {\n  class 'icon'\n  speed 100\n  Bitmap {\n"
    "    Row1 '*....|.*...'\n    Row2 '*....|.*...'\n    Row3 '*....|.*...'\n    Row4 '*....|.*...'\n"
    "    Row5 '*....|.*...'\n    Row6 '*....|.*...'\n    Row7 '*....|.*...'\n    Row8 '*....|.*...'\n  }\n}\n"
    "Widget On {\n  class 'gpo'\n  expression 1\n  update 100\n}\n";

// Hello on row 0, the bar (55 % of 10 cells: five full, one partial user character) on
// row 1, the icon (a user character with a one-column glyph) at the end of row 2.
bool full_screen(const SimDump &d, size_t cols)
{
    if (d.rows.size() < 3 || d.rows[0].size() != cols)
        return false;
    std::string hello = "Hello velmora" + std::string(cols - 13, ' ');
    unsigned char half = (unsigned char)d.rows[1][5], icon = (unsigned char)d.rows[2][cols - 1];
    std::vector<int> hg = d.glyph(0, half), ig = d.glyph(0, icon);
    bool bar_glyph = hg[0] != 0 && hg[0] != 0x1f;
    bool icon_glyph = (ig[0] == 0x10 || ig[0] == 0x08) && ig[0] == ig[7];
    return d.rows[0] == hello && d.rows[1].compare(0, 5, std::string(5, '\xff')) == 0 && half < 8 && bar_glyph &&
           d.rows[2].compare(0, cols - 1, std::string(cols - 1, ' ')) == 0 && icon < 8 && icon != half && icon_glyph;
}

double now_s()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

size_t count(const std::string &log, const std::string &what)
{
    size_t n = 0;
    for (size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1))
        n++;
    return n;
}

struct Case {
    const char *name;
    std::vector<std::string> sim;
    std::string display;
    size_t cols;
    bool parport;
};

}  // namespace

TEST(ReconnectE2E, SimulatorStoppedAndStartedAgainGetsTheWholeScreenBack)
{
    const Case cases[] = {
        {"parport", {"-s", "20x4", "-w", "GPO=INIT", "-w", "BACKLIGHT=SLCTIN"},
         "  Size '20x4'\n  GPOs 1\n  Icons 1\n  Backlight 1\n  Wire.GPO 'INIT'\n  Wire.BACKLIGHT 'SLCTIN'\n", 20, true},
        {"i2c", {"-s", "16x2", "-b", "i2c", "-a", "0x27"}, "  Bus 'i2c'\n  Bits 4\n  Device 39\n  Size '16x2'\n  Icons 1\n",
         16, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SimSession s;
        ASSERT_TRUE(s.start_sim(c.sim));
        std::string layout = c.cols == 20 ? "Layout L {\n  Row1.Col1 'Hello'\n  Row2.Col1 'Bar'\n  Row3.Col20 'Icon'\n"
                                            "  GPO1 'On'\n}\nLayout 'L'\n"
                                          : "Layout L {\n  Row1.Col1 'Hello'\n  Row2.Col1 'Bar'\n  Row2.Col16 'Icon'\n}\n"
                                            "Layout 'L'\n";
        s.config(sim_display(s.socket(), c.display) + widgets + layout);
        s.start_daemon({"-F", "-q"});
        size_t cols = c.cols;
        // on a 16x2 the icon sits at the end of the bar's row: look at it there
        auto whole = [&](const SimDump &d) {
            if (cols == 20)
                return full_screen(d, 20) && d.gpo == "1 0 0 0 0 0 0 0" && d.backlight == "on";
            SimDump e = d;
            if (e.rows.size() == 2)
                e.rows.push_back(std::string(15, ' ') + e.rows[1][15]);
            return full_screen(e, 16);
        };
        SimDump d = s.wait_dump(whole, 8000);
        ASSERT_TRUE(whole(d)) << d.text;

        ASSERT_EQ(s.stop_sim(), 0);
        unlink((s.dir() + "/dump.txt").c_str());  // the next dump is the new simulator's
        usleep(1500000);                           // the daemon writes into the gone socket meanwhile
        ASSERT_TRUE(process_alive(s.daemon_pid()));
        ASSERT_TRUE(s.start_sim(c.sim));
        double t0 = now_s();
        d = s.wait_dump(whole, 6000);
        double took = now_s() - t0;
        EXPECT_TRUE(whole(d)) << d.text;
        EXPECT_LT(took, 6.0);
        printf("%s: the whole screen was back %.2f s after the simulator\n", c.name, took);

        kill(s.daemon_pid(), SIGTERM);
        EXPECT_EQ(wait_process(s.daemon_pid(), 5000), 0);
        std::string log = sim_read_file(s.log());
        EXPECT_EQ(count(log, "HD44780: display lost: "), 1u) << log;
        EXPECT_EQ(count(log, "HD44780: display is back\n"), 1u) << log;
    }
}
