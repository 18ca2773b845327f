// The whole daemon against velmora-sim: what reaches the simulated glass over the
// socket for the parallel port (8 and 4 bits, two controllers) and the I2C expander.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdio.h>
#include <time.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "support/sim_session.h"

namespace {

// Checks what the daemon draws by comparing dumps of the simulated glass with predicates built
// from the helpers here. A test starts the simulator, joins a display section, the shared widgets
// and a layout into a configuration, starts the daemon and waits until a dump satisfies its
// predicate. The checks after a wait test the returned dump again, so a wait that ran out shows up
// as a failure with the dump's text. Later tests also stop the simulator under a running daemon or
// let a second daemon fail, and then read logs and exit status.
std::string pad(const std::string &s, size_t n)
{
    // The comparison guards the unsigned subtraction, which would wrap for a string longer than n;
    // such a string comes back unchanged. "Hello velmora" has 13 characters, so padding to 20 adds
    // 7 blanks.
    return s + std::string(n > s.size() ? n - s.size() : 0, ' ');
}

// Shared by the tests, whose layouts pick the widgets they place. The values fix what the helpers
// expect: 55 of 100 over 10 cells is 5.5 cells, hence five full ones and a partial one, and the
// icon's two maps light column one (0x10) or column two (0x08) in all eight rows.
const char *widgets =
    "Widget Hello {\n  class 'text'\n  expression 'Hello velmora'\n  width 16\n  update 0\n}\n"
    "Widget Bar {\n  class 'bar'\n  expression 55\n  min 0\n  max 100\n  length 10\n  update 100\n}\n"
    "Widget Icon {\n  class 'icon'\n  speed 100\n  Bitmap {\n"
    "    Row1 '*....|.*...'\n    Row2 '*....|.*...'\n    Row3 '*....|.*...'\n    Row4 '*....|.*...'\n"
    "    Row5 '*....|.*...'\n    Row6 '*....|.*...'\n    Row7 '*....|.*...'\n    Row8 '*....|.*...'\n  }\n}\n"
    "Widget On {\n  class 'gpo'\n  expression 1\n  update 100\n}\n"
    "Widget Off {\n  class 'gpo'\n  expression 0\n  update 100\n}\n";

// A bar cell: the leftmost columns lit in every row, neither empty nor full.
bool partial_bar(const std::vector<int> &g)
{
    // Five columns make a cell, the leftmost being bit 0x10, so these values are one to four
    // columns lit from the left. 0x00 and 0x1f are refused as empty and full. Rows aren't compared
    // with each other.
    for (int r : g)
        if (r != 0x10 && r != 0x18 && r != 0x1c && r != 0x1e)
            return false;
    return true;
}

bool all_rows(const std::vector<int> &g, int v)
{
    for (int r : g)
        if (r != v)
            return false;
    return true;
}

// Compares only as many characters as text has, so whatever follows in the row goes unchecked;
// callers pad the text when the blanks matter too. A missing row or one that ends early gives
// false, but col must not lie beyond the row's end, where compare throws.
bool row_is(const SimDump &d, size_t r, const std::string &text, size_t col = 0)
{
    return d.rows.size() > r && d.rows[r].compare(col, text.size(), text) == 0;
}

// The Bar widget (55 % of 10 cells) from column col of row r: five full cells, then a
// user character of controller c with a partial glyph, then blanks.
bool shows_bar(const SimDump &d, size_t r, size_t col, int c = 0)
{
    // Ten cells from col must exist before any is read; this covers the index col + 5 and both
    // compares below.
    if (d.rows.size() <= r || d.rows[r].size() < col + 10)
        return false;
    const std::string &row = d.rows[r];
    // Without the cast a cell such as 0xff could be negative where char is signed and pass the
    // test for codes below 8. That test also stands before the glyph lookup, so only codes 0 to 7
    // reach it.
    unsigned char half = (unsigned char)row[col + 5];
    return row.compare(col, 5, std::string(5, '\xff')) == 0 && half < 8 && partial_bar(d.glyph(c, half)) &&
           row.compare(col + 6, 4, "    ") == 0;
}

// The icon at row r, column col: a user character of its own, showing one of its two maps.
bool shows_icon(const SimDump &d, size_t r, size_t col)
{
    if (d.rows.size() <= r || d.rows[r].size() <= col)
        return false;
    unsigned char icon = (unsigned char)d.rows[r][col];
    return icon < 8 && (all_rows(d.glyph(0, icon), 0x10) || all_rows(d.glyph(0, icon), 0x08));
}

size_t count(const std::string &text, const std::string &what)
{
    size_t n = 0;
    // The search resumes one character after each hit, so overlapping matches would count as well.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

double now_s()
{
    struct timespec ts;
    // The monotonic clock keeps a measured span right even if the system time is set meanwhile.
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

}  // namespace

TEST(SimE2E, Parport8Bit20x4GreetsDrawsSwitchesAndSaysGoodbye)
{
    SimSession s;
    ASSERT_TRUE(s.start_sim({"-s", "20x4", "-w", "GPO=INIT", "-w", "BACKLIGHT=SLCTIN"}));
    s.config(sim_display(s.socket(), "  Size '20x4'\n  GPOs 2\n  Icons 1\n  Backlight 1\n"
                                     "  Wire.GPO 'INIT'\n  Wire.BACKLIGHT 'SLCTIN'\n") +
             widgets +
             "Layout L {\n  Row1.Col1 'Hello'\n  Row2.Col1 'Bar'\n  Row3.Col20 'Icon'\n"
             "  GPO1 'On'\n  GPO2 'Off'\n}\nLayout 'L'\n");
    // No -q here, unlike the other daemons in these tests: the greeting is the first thing waited
    // for.
    s.start_daemon({"-F"});

    SimDump d = s.wait_dump([](const SimDump &d) { return row_is(d, 2, "    HD44780 20x4    ") && d.backlight == "on"; });
    ASSERT_EQ(d.rows.size(), 4u) << d.text;
    EXPECT_EQ(d.rows[2], "    HD44780 20x4    ") << d.text;
    EXPECT_EQ(d.backlight, "on") << d.text;

    // after the greeting's pause: the whole layout (each widget draws on its own timer)
    auto layout = [](const SimDump &d) {
        // Configured columns count from 1 and dump indexes from 0, so Col20 is index 19. The
        // blanks asked for in the third row also prove that the greeting has been wiped, and the
        // GPO string shows output 1 on and output 2 off.
        return row_is(d, 0, pad("Hello velmora", 20)) && shows_bar(d, 1, 0) && row_is(d, 1, std::string(10, ' '), 10) &&
               row_is(d, 2, std::string(19, ' ')) && (unsigned char)d.rows[2][19] < 8 && d.gpo == "1 0 0 0 0 0 0 0";
    };
    d = s.wait_dump(layout, 8000);
    ASSERT_TRUE(layout(d)) << d.text;
    unsigned char half = (unsigned char)d.rows[1][5];

    // the icon cell runs through both maps
    unsigned char icon = (unsigned char)d.rows[2][19];
    // Bar and icon each need a user character of their own; with a shared code, one glyph would
    // overwrite the other.
    ASSERT_NE(icon, half) << d.text;
    bool seen0 = false, seen1 = false;
    s.wait_dump(
        [&](const SimDump &d) {
            // One dump can show only one of the two maps, so the flags live outside the lambda and
            // gather over successive dumps until both have been seen.
            seen0 |= all_rows(d.glyph(0, icon), 0x10);
            seen1 |= all_rows(d.glyph(0, icon), 0x08);
            return seen0 && seen1;
        },
        5000);
    EXPECT_TRUE(seen0 && seen1) << s.dump().text;

    kill(s.daemon_pid(), SIGTERM);
    EXPECT_EQ(wait_process(s.daemon_pid(), 5000), 0);
    auto farewell = [](const SimDump &d) {
        // Zero clients means the daemon has let go of the socket, so this is the state it leaves
        // behind on the glass.
        return d.clients == 0 && row_is(d, 2, "      goodbye!      ") && d.gpo == "0 0 0 0 0 0 0 0" && d.backlight == "off";
    };
    d = s.wait_dump(farewell);
    ASSERT_EQ(d.rows.size(), 4u) << d.text;
    EXPECT_EQ(d.rows[2], "      goodbye!      ") << d.text;
    EXPECT_EQ(d.gpo, "0 0 0 0 0 0 0 0") << d.text;
    EXPECT_EQ(d.backlight, "off") << d.text;
}

TEST(SimE2E, Parport4Bit)
{
    SimSession s;
    ASSERT_TRUE(s.start_sim({"-s", "20x4", "--bits", "4"}));
    s.config(sim_display(s.socket(), "  Size '20x4'\n  Bits 4\n") + widgets +
             "Layout L {\n  Row4.Col3 'Hello'\n  Row1.Col1 'Bar'\n}\nLayout 'L'\n");
    s.start_daemon({"-F", "-q"});
    // Row4.Col3 leaves two blanks before the text in the row at index 3; padding to 20 checks that
    // the rest is blank.
    auto layout = [](const SimDump &d) { return row_is(d, 3, pad("  Hello velmora", 20)) && shows_bar(d, 0, 0); };
    SimDump d = s.wait_dump(layout);
    ASSERT_EQ(d.rows.size(), 4u) << d.text;
    EXPECT_EQ(d.rows[3], pad("  Hello velmora", 20)) << d.text;
    EXPECT_TRUE(shows_bar(d, 0, 0)) << d.text;
    EXPECT_NE(d.text.find(", 0 violation(s)\n"), std::string::npos) << d.text;
}

TEST(SimE2E, TwoControllers40x4)
{
    SimSession s;
    ASSERT_TRUE(s.start_sim({"-s", "40x4", "-c", "2", "-w", "ENABLE2=INIT"}));
    s.config(sim_display(s.socket(), "  Controllers 2\n  Size '40x4'\n  Wire.ENABLE2 'INIT'\n") + widgets +
             "Layout L {\n  Row1.Col1 'Hello'\n  Row4.Col25 'Hello'\n  Row3.Col31 'Bar'\n}\nLayout 'L'\n");
    s.start_daemon({"-F", "-q"});
    // glyphs go to every controller: the bar's is defined on the first one too
    auto layout = [](const SimDump &d) {
        // Rows 3 and 4 belong to the second controller, hence the 1 passed to shows_bar. Col25
        // puts 24 blanks before the text, and the bar from Col31 starts at index 30, with its
        // partial cell at 35.
        return row_is(d, 0, pad("Hello velmora", 40)) && row_is(d, 3, std::string(24, ' ') + pad("Hello velmora", 16)) &&
               shows_bar(d, 2, 30, 1) && d.glyph(0, (unsigned char)d.rows[2][35]) == d.glyph(1, (unsigned char)d.rows[2][35]);
    };
    SimDump d = s.wait_dump(layout);
    ASSERT_EQ(d.rows.size(), 4u) << d.text;
    EXPECT_EQ(d.rows[0], pad("Hello velmora", 40)) << d.text;
    EXPECT_EQ(d.rows[3], std::string(24, ' ') + pad("Hello velmora", 16)) << d.text;
    EXPECT_TRUE(shows_bar(d, 2, 30, 1)) << d.text;
    unsigned char half = (unsigned char)d.rows[2][35];
    EXPECT_EQ(d.glyph(0, half), d.glyph(1, half)) << d.text;
    EXPECT_NE(d.text.find("c1 40x2: "), std::string::npos) << d.text;
}

TEST(SimE2E, I2C16x2)
{
    SimSession s;
    // The simulator takes the address in hex and the configuration below in decimal: 0x27 is 2 *
    // 16 + 7 = 39.
    ASSERT_TRUE(s.start_sim({"-s", "16x2", "-b", "i2c", "-a", "0x27"}));
    s.config(sim_display(s.socket(), "  Bus 'i2c'\n  Bits 4\n  Device 39\n  Size '16x2'\n") + widgets +
             "Layout L {\n  Row1.Col1 'Hello'\n  Row2.Col1 'Bar'\n}\nLayout 'L'\n");
    s.start_daemon({"-F", "-q"});
    // at the expander's default 100 kHz, every transfer taking its bus time
    auto layout = [](const SimDump &d) { return row_is(d, 0, pad("Hello velmora", 16)) && shows_bar(d, 1, 0); };
    SimDump d = s.wait_dump(layout);
    ASSERT_EQ(d.rows.size(), 2u) << d.text;
    EXPECT_EQ(d.rows[0], pad("Hello velmora", 16)) << d.text;
    EXPECT_TRUE(shows_bar(d, 1, 0)) << d.text;
    EXPECT_NE(d.text.find(", 0 violation(s)\n"), std::string::npos) << d.text;
    kill(s.daemon_pid(), SIGTERM);
    EXPECT_EQ(wait_process(s.daemon_pid(), 5000), 0);
}

TEST(SimE2E, StartFailsWithoutTheRightSlaveOrAFreePort)
{
    SimSession s;
    ASSERT_TRUE(s.start_sim({"-s", "16x2", "-b", "i2c", "-a", "0x27"}));
    // Device 38 is 0x26, one below the address the simulator answers at, so the daemon must give
    // up with status 1.
    s.config(sim_display(s.socket(), "  Bus 'i2c'\n  Bits 4\n  Device 38\n  Size '16x2'\n") + widgets +
             "Layout L {\n  Row1.Col1 'Hello'\n}\nLayout 'L'\n");
    s.start_daemon({"-F", "-q"});
    EXPECT_EQ(wait_process(s.daemon_pid(), 5000), 1);
    std::string log = sim_read_file(s.log());
    EXPECT_NE(log.find("HD44780: error initializing device 0x26\n"), std::string::npos) << log;
    EXPECT_NE(log.find("HD44780: could not initialize i2c attached device!\n"), std::string::npos) << log;

    // a parallel port is held by one daemon at a time
    SimSession p;
    ASSERT_TRUE(p.start_sim({"-s", "20x4"}));
    p.config(sim_display(p.socket(), "  Size '20x4'\n") + widgets +
             "Layout L {\n  Row1.Col1 'Hello'\n  Row2.Col1 'Bar'\n}\nLayout 'L'\n");
    pid_t first = p.start_daemon({"-F", "-q"});
    // The first daemon must have drawn, and so hold the port, before the second starts; otherwise
    // either could win the claim.
    ASSERT_TRUE(row_is(p.wait_dump([](const SimDump &d) { return row_is(d, 0, pad("Hello velmora", 20)); }), 0,
                       pad("Hello velmora", 20)));
    // Same configuration, but a log of its own, so the refusal isn't mixed with the first daemon's
    // messages.
    pid_t second = spawn_process({VELMORA_BIN, "-F", "-q", "-f", p.conf()}, p.dir() + "/second.log");
    EXPECT_EQ(wait_process(second, 5000), 1);
    std::string log2 = sim_read_file(p.dir() + "/second.log");
    EXPECT_NE(log2.find("HD44780: ioctl(" + p.socket() + ", PPCLAIM) failed: 16 Device or resource busy\n"),
              std::string::npos)
        << log2;
    EXPECT_TRUE(process_alive(first));
}

TEST(SimE2E, DaemonOutlivesAVanishedSimulator)
{
    SimSession s;
    ASSERT_TRUE(s.start_sim({"-s", "20x4"}));
    s.config(sim_display(s.socket(), "  Size '20x4'\n  Icons 1\n") + widgets +
             "Layout L {\n  Row1.Col1 'Hello'\n  Row2.Col1 'Icon'\n}\nLayout 'L'\n");
    s.start_daemon({"-F", "-q"});
    ASSERT_TRUE(row_is(s.wait_dump([](const SimDump &d) { return row_is(d, 0, pad("Hello velmora", 20)); }), 0,
                       pad("Hello velmora", 20)));
    EXPECT_EQ(s.stop_sim(), 0);
    // the icon keeps writing into the gone socket: the daemon lives on all the while
    EXPECT_FALSE(wait_until([&] { return !process_alive(s.daemon_pid()); }, 500));
    ASSERT_TRUE(process_alive(s.daemon_pid()));
    kill(s.daemon_pid(), SIGTERM);
    EXPECT_EQ(wait_process(s.daemon_pid(), 5000), 0);
}

// Stopped and started again on the same socket, the simulator gets the whole current
// screen back (glyphs, GPO and backlight too); the daemon lives on and says so once each way.
TEST(SimE2E, SimulatorStoppedAndStartedAgainGetsTheWholeScreenBack)
{
    // One bus to try: simulator options, the matching display section and layout, and the
    // predicate for a complete screen. The same predicate is used before the stop and after the
    // restart.
    struct Case {
        const char *name;
        std::vector<std::string> sim;
        std::string display, layout;
        std::function<bool(const SimDump &)> whole;
    } cases[] = {
        {"parport",
         {"-s", "20x4", "-w", "GPO=INIT", "-w", "BACKLIGHT=SLCTIN"},
         "  Size '20x4'\n  GPOs 1\n  Icons 1\n  Backlight 1\n  Wire.GPO 'INIT'\n  Wire.BACKLIGHT 'SLCTIN'\n",
         "Layout L {\n  Row1.Col1 'Hello'\n  Row2.Col1 'Bar'\n  Row3.Col20 'Icon'\n  GPO1 'On'\n}\nLayout 'L'\n",
         [](const SimDump &d) {
             // Text alone wouldn't prove a full restore: shows_bar and shows_icon look up the
             // glyph definitions behind the character codes, which a new simulator has to be sent
             // again.
             return row_is(d, 0, pad("Hello velmora", 20)) && shows_bar(d, 1, 0) && row_is(d, 2, std::string(19, ' ')) &&
                    shows_icon(d, 2, 19) && d.gpo == "1 0 0 0 0 0 0 0" && d.backlight == "on";
         }},
        {"i2c",
         {"-s", "16x2", "-b", "i2c", "-a", "0x27"},
         "  Bus 'i2c'\n  Bits 4\n  Device 39\n  Size '16x2'\n  Icons 1\n",
         "Layout L {\n  Row1.Col1 'Hello'\n  Row2.Col1 'Bar'\n  Row2.Col16 'Icon'\n}\nLayout 'L'\n",
         [](const SimDump &d) {
             // Col16 puts the icon at index 15, clear of the bar in cells 0 to 9. This case
             // configures no GPO or backlight, so neither is checked.
             return row_is(d, 0, pad("Hello velmora", 16)) && shows_bar(d, 1, 0) && shows_icon(d, 1, 15);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SimSession s;
        ASSERT_TRUE(s.start_sim(c.sim));
        s.config(sim_display(s.socket(), c.display) + widgets + c.layout);
        s.start_daemon({"-F", "-q"});
        SimDump d = s.wait_dump(c.whole, 8000);
        ASSERT_TRUE(c.whole(d)) << d.text;

        ASSERT_EQ(s.stop_sim(), 0);
        // Belongs between the stop and the new start: the old dump already satisfies the
        // predicate, and left in place it could end the wait below at once.
        unlink((s.dir() + "/dump.txt").c_str());  // the next dump is the new simulator's
        usleep(1500000);                          // the icon writes into the gone socket meanwhile
        ASSERT_TRUE(process_alive(s.daemon_pid()));
        ASSERT_TRUE(s.start_sim(c.sim));
        // Taken once start_sim has returned, so the span covers the daemon's reconnecting and
        // redrawing, not the simulator's start.
        double t0 = now_s();
        d = s.wait_dump(c.whole, 6000);
        double took = now_s() - t0;
        EXPECT_TRUE(c.whole(d)) << d.text;
        EXPECT_LT(took, 6.0);
        printf("%s: the whole screen was back %.2f s after the simulator\n", c.name, took);

        kill(s.daemon_pid(), SIGTERM);
        EXPECT_EQ(wait_process(s.daemon_pid(), 5000), 0);
        std::string log = sim_read_file(s.log());
        // Exactly one message each way, although the icon kept on writing during the 1.5 s without
        // a simulator. The log is read after the daemon's exit, so no later line can be missed.
        EXPECT_EQ(count(log, "HD44780: display lost: "), 1u) << log;
        EXPECT_EQ(count(log, "HD44780: display is back\n"), 1u) << log;
    }
}
