// The whole daemon against velmora-sim's OLED model over the socket: the same layout on an
// HD44780 and on an SSD1306 or SH1106 panel shows the same text; a simulator stopped and
// started again gets the whole screen back.
#include <gtest/gtest.h>

#include <signal.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/sim_session.h"

namespace {

const char *layout =
    "Widget A {\n  class 'text'\n  expression 'Hello velmora'\n  width 16\n  update 0\n}\n"
    "Widget B {\n  class 'text'\n  prefix 'Load '\n  expression 1.5 * 2\n  precision 2\n  align 'R'\n"
    "  width 11\n  update 100\n}\n"
    "Widget C {\n  class 'text'\n  expression 'f\xc3\xbcr'\n  width 5\n  update 0\n}\n"
    "Widget Bar {\n  class 'bar'\n  expression 50\n  min 0\n  max 100\n  length 10\n  update 100\n}\n"
    "Layout L {\n  Row1.Col1 'A'\n  Row2.Col3 'B'\n  Row4.Col16 'C'\n  Row6.Col1 'Bar'\n}\nLayout 'L'\n";

// The OLED dump's cell rows, read back through the font: the lines between bars.
std::vector<std::string> oled_rows(const std::string &dump)
{
    std::vector<std::string> rows;
    std::istringstream in(dump);
    for (std::string l; std::getline(in, l);)
        if (l.size() == 23 && l[0] == '|' && l[22] == '|') rows.push_back(l.substr(1, 21));
    return rows;
}

std::vector<std::string> run_hd44780()
{
    SimSession s;
    EXPECT_TRUE(s.start_sim({"-s", "20x4"}));
    s.config(sim_display(s.socket(), "  Size '20x4'\n  Charmap 'A00'\n") + layout);
    s.start_daemon({"-F", "-q"});
    SimDump d = s.wait_dump([](const SimDump &d) { return d.rows.size() == 4 && d.rows[3].find("f\xf5r") != std::string::npos; });
    kill(s.daemon_pid(), SIGTERM);
    EXPECT_EQ(wait_process(s.daemon_pid(), 5000), 0);
    return d.rows;
}

TEST(OledE2E, SameLayoutSameTextAsOnTheHD44780)
{
    std::vector<std::string> hd = run_hd44780();
    ASSERT_EQ(hd.size(), 4u);
    EXPECT_EQ(hd[3].substr(15, 3), "f\xf5r");  // ü from the A00 ROM
    for (const char *model : {"ssd1306", "sh1106"}) {
        SCOPED_TRACE(model);
        SimSession s;
        ASSERT_TRUE(s.start_sim({"-m", model, "--i2c-rate", "400000"}));
        s.config(std::string("Display 'OLED'\nDisplay OLED {\n  Driver 'SSD1306'\n  Model '") + model +
                 "'\n  Port '" + s.socket() + "'\n  Device 60\n  Charmap 'A00'\n}\n" + layout);
        s.start_daemon({"-F", "-q"});
        std::string dump;
        wait_until(
            [&] {
                dump = sim_read_file(s.dir() + "/dump.txt");
                std::vector<std::string> r = oled_rows(dump);
                return r.size() == 8 && r[3].find("f\xf5r") != std::string::npos && r[5][0] == '?';
            },
            5000);
        std::vector<std::string> rows = oled_rows(dump);
        ASSERT_EQ(rows.size(), 8u) << dump;
        for (size_t r = 0; r < 4; r++) EXPECT_EQ(rows[r], hd[r] + " ") << dump;
        EXPECT_EQ(rows[5].substr(0, 11), "?????      ") << dump;  // the bar, in pixels: half of 60
        EXPECT_NE(dump.find("violations 0\n"), std::string::npos) << dump;
        kill(s.daemon_pid(), SIGTERM);
        EXPECT_EQ(wait_process(s.daemon_pid(), 5000), 0);
    }
}

const char *icon =
    "Widget Icon {\n  class 'icon'\n  speed 100\n  Bitmap {\n"
    "    Row1 '*....|.*...'\n    Row2 '*....|.*...'\n    Row3 '*....|.*...'\n    Row4 '*....|.*...'\n"
    "    Row5 '*....|.*...'\n    Row6 '*....|.*...'\n    Row7 '*....|.*...'\n    Row8 '*....|.*...'\n  }\n}\n"
    "Layout I {\n  Row1.Col1 'A'\n  Row2.Col3 'B'\n  Row4.Col16 'C'\n  Row6.Col1 'Bar'\n  Row8.Col21 'Icon'\n}\n"
    "Layout 'I'\n";

// The panel's state line and its pixels, with the cell of the icon (it moves all the time) masked.
std::string picture(const std::string &dump)
{
    std::string out;
    std::istringstream in(dump);
    int y = 0;
    for (std::string l; std::getline(in, l);) {
        if (l.rfind("oled ", 0) == 0) out += l + "\n";
        if (l.size() != 128 || l.find_first_not_of("#.") != std::string::npos) continue;
        if (y >= 56) l.replace(120, 6, 6, 'x');
        out += l + "\n";
        y++;
    }
    return y == 64 ? out : "";
}

size_t count(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) n++;
    return n;
}

double now_s()
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

// Stopped and started again on the same socket, the simulated panel gets its set-up (the
// contrast too) and every pixel of the current screen back; the daemon says so once each way.
TEST(OledE2E, SimulatorStoppedAndStartedAgainGetsTheWholeScreenBack)
{
    for (const char *model : {"ssd1306", "sh1106"}) {
        SCOPED_TRACE(model);
        SimSession s;
        ASSERT_TRUE(s.start_sim({"-m", model, "--i2c-rate", "400000"}));
        s.config(std::string("Display 'OLED'\nDisplay OLED {\n  Driver 'SSD1306'\n  Model '") + model +
                 "'\n  Port '" + s.socket() + "'\n  Device 60\n  Contrast 200\n  Charmap 'A00'\n}\n" + std::string(layout, strstr(layout, "Layout L")) +
                 icon);
        s.start_daemon({"-F", "-q"});
        std::string dump;
        auto whole = [&] {
            dump = sim_read_file(s.dir() + "/dump.txt");
            std::vector<std::string> r = oled_rows(dump);
            return r.size() == 8 && r[0].rfind("Hello velmora", 0) == 0 && r[3].find("f\xf5r") != std::string::npos &&
                   r[5][0] == '?' && r[7][20] == '?';
        };
        ASSERT_TRUE(wait_until(whole, 5000)) << dump;
        const std::string shown = picture(dump);
        ASSERT_NE(shown.find(" on, contrast 200, normal"), std::string::npos) << shown;

        ASSERT_EQ(s.stop_sim(), 0);
        unlink((s.dir() + "/dump.txt").c_str());  // the next dump is the new simulator's
        usleep(1500000);                          // the icon writes into the gone socket meanwhile
        ASSERT_TRUE(process_alive(s.daemon_pid()));
        ASSERT_TRUE(s.start_sim({"-m", model, "--i2c-rate", "400000"}));
        double t0 = now_s();
        bool back = wait_until([&] { return picture(dump = sim_read_file(s.dir() + "/dump.txt")) == shown; }, 6000);
        double took = now_s() - t0;
        EXPECT_TRUE(back) << "was:\n"
                          << shown << "is:\n"
                          << dump;
        EXPECT_LT(took, 6.0);
        EXPECT_NE(dump.find("violations 0\n"), std::string::npos) << dump;
        if (back) printf("%s: the whole screen was back %.2f s after the simulator\n", model, took);

        kill(s.daemon_pid(), SIGTERM);
        EXPECT_EQ(wait_process(s.daemon_pid(), 5000), 0);
        std::string log = sim_read_file(s.log());
        EXPECT_EQ(count(log, "SSD1306: display lost: "), 1u) << log;
        EXPECT_EQ(count(log, "SSD1306: display is back\n"), 1u) << log;
    }
}

}  // namespace
