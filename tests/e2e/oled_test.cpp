// The whole daemon against velmora-sim's OLED model over the socket: the same layout on an
// HD44780 and on an SSD1306 or SH1106 panel shows the same text.
#include <gtest/gtest.h>

#include <signal.h>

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

}  // namespace
