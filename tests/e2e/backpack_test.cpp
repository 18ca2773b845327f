// The daemon against velmora-sim wired as the common I2C backpack (RS P0, RW P1,
// E P2, backlight P3, D4-D7 on P4-P7): 16x2 and 20x4 layouts, the backlight
// switched from an expression through LCD::backlight, text in the A00 code page.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/sim_session.h"

namespace {

void put(const std::string &path, const std::string &text)
{
    // written aside and renamed, so the daemon never reads half a file
    std::string tmp = path + ".new";
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, text.data(), text.size()), (ssize_t)text.size());
    close(fd);
    ASSERT_EQ(rename(tmp.c_str(), path.c_str()), 0);
}

struct Case {
    const char *size;
    size_t cols, rows;
    const char *places;  // where the two widgets go
    size_t temp_row;
};

// the case's name in test listings, not its bytes
void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.size;
}

class Backpack : public ::testing::TestWithParam<Case> {};

TEST_P(Backpack, CommonAdapterLayoutWithSwitchedBacklight)
{
    const Case &c = GetParam();
    SimSession s;
    // at the default 100 kHz: every transfer takes its bus time, as on a real adapter
    ASSERT_TRUE(s.start_sim({"-s", c.size, "-b", "i2c", "-a", "0x27", "-w", "RS=DB0", "-w", "RW=DB1", "-w",
                             "ENABLE=DB2", "-w", "BACKLIGHT=DB3", "-w", "D4=DB4", "-w", "D5=DB5", "-w", "D6=DB6",
                             "-w", "D7=DB7"}));
    std::string light = s.dir() + "/light";
    put(light, "0\n");
    s.config(sim_display(s.socket(), std::string("  Bus 'i2c'\n  Bits 4\n  Device 39\n  Size '") + c.size +
                                         "'\n  Charmap 'A00'\n"
                                         "  Wire.RS 'DB0'\n  Wire.RW 'DB1'\n  Wire.ENABLE 'DB2'\n"
                                         "  Wire.BACKLIGHT 'DB3'\n  Wire.D4 'DB4'\n  Wire.D5 'DB5'\n"
                                         "  Wire.D6 'DB6'\n  Wire.D7 'DB7'\n") +
             "Widget Temp {\n  class 'text'\n  prefix 'Temp '\n  expression 21.5\n  precision 1\n"
             "  postfix '°C'\n  width 11\n  update 0\n}\n"
             "Widget Light {\n  class 'text'\n  expression LCD::backlight(file::readline('" +
             light +
             "', 1))\n  precision 0\n  width 1\n  update 100\n}\n"
             "Layout L {\n" +
             c.places + "}\nLayout 'L'\n");
    s.start_daemon({"-F", "-q"});

    std::string temp = "Temp 21.5\xdf"
                       "C";
    auto light_cell = [&](const SimDump &d, const char *v) {
        return d.rows.size() == c.rows && d.rows[c.rows - 1].substr(c.cols - 1) == v;
    };
    SimDump d = s.wait_dump([&](const SimDump &d) {
        return d.rows.size() == c.rows && d.rows[c.temp_row].compare(0, 11, temp) == 0 && light_cell(d, "0") &&
               d.backlight == "off";
    });
    ASSERT_EQ(d.rows.size(), c.rows) << d.text;
    ASSERT_EQ(d.rows[c.temp_row].substr(0, 11), temp) << d.text << sim_read_file(s.log());
    EXPECT_EQ(d.rows[c.rows - 1].substr(c.cols - 1), "0") << d.text;
    EXPECT_EQ(d.backlight, "off") << d.text;

    put(light, "1\n");
    d = s.wait_dump([&](const SimDump &d) { return d.backlight == "on" && light_cell(d, "1"); });
    EXPECT_EQ(d.backlight, "on") << d.text;
    ASSERT_TRUE(light_cell(d, "1")) << d.text;
    EXPECT_EQ(d.rows[c.temp_row].substr(0, 11), temp) << d.text;  // the light switched, the text stayed
    EXPECT_NE(d.text.find(", 0 violation(s)\n"), std::string::npos) << d.text;

    kill(s.daemon_pid(), SIGTERM);
    EXPECT_EQ(wait_process(s.daemon_pid(), 5000), 0);
    // the stop byte puts every output low, the light with them
    d = s.wait_dump([](const SimDump &d) { return d.backlight == "off"; });
    EXPECT_EQ(d.backlight, "off") << d.text;
}

INSTANTIATE_TEST_SUITE_P(Sizes, Backpack,
                         ::testing::Values(Case{"16x2", 16, 2, "  Row1.Col1 'Temp'\n  Row2.Col16 'Light'\n", 0},
                                           Case{"20x4", 20, 4, "  Row3.Col1 'Temp'\n  Row4.Col20 'Light'\n", 2}),
                         [](const ::testing::TestParamInfo<Case> &i) {
                             return std::string(i.param.size[0] == '1' ? "Size16x2" : "Size20x4");
                         });

}  // namespace
