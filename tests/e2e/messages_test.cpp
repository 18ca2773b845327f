// Start-up failures name their cause and the fix after the message itself, and end
// with status 1: each case is one mistake a new user makes.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/run_process.h"
#include "support/sim_session.h"

namespace {

// Shared by the start-up cases and the second-daemon test. The misspelt-widget case expects the
// list 'Heart', 'Hi' word for word, so a widget added or renamed here changes that text too.
const char *const Widgets = "Widget Hi {\n  class 'text'\n  expression 'hi'\n  width 2\n}\n"
                            "Widget Heart {\n  class 'icon'\n  Bitmap {\n    Row1 '.*.*.'\n  }\n}\n";

// One row of the start-up table. Since status comes last and has a default, a row that leaves it
// out expects exit status 1.
struct Case {
    const char *what;
    std::vector<std::string> sim;  // the simulator's options
    std::string display;           // the display section's lines after Driver and Port
    std::string layout;            // the layout's rows
    std::string err;               // %SOCK% is the simulator's socket, %CONF% the file
    int status = 1;                // -1: still running after 2 s (the fault is not fatal)
};

// Has no Device line, because each user adds its own: 0x27 for the syntax error, 39 for a valid
// address. The size must agree with the "-s 16x2" given to the simulator.
const std::string I2c = "  Bus 'i2c'\n  Bits 4\n  Size '16x2'\n";

// The expected text with the session's names put in for the %NAME% placeholders.
std::string fill(std::string text, const std::vector<std::pair<std::string, std::string>> &names)
{
    // Replaces every occurrence of each name, searching again from the start of the text after
    // each replacement. A value must therefore not contain its own placeholder, or the loop would
    // not end.
    for (const auto &[from, to] : names)
        for (size_t at; (at = text.find(from)) != std::string::npos;)
            text.replace(at, from.size(), to);
    return text;
}

}  // namespace

// Runs the real program once for each mistake and compares everything it writes to stderr with the
// expected text, so a missing, extra or reordered line fails the case.
TEST(Messages, StartupFailuresNameTheCauseAndTheFix)
{
    const std::string row = "  Row1 {\n    Col1 'Hi'\n  }\n";
    // Addresses are decimal in the configuration and in the simulator's options, but hexadecimal
    // in most messages: 39 is 0x27 (2*16+7) and 63 is 0x3F (3*16+15). In "no answer" the simulator
    // sits at 63 while the configuration asks for 39, so nothing replies. In "hex Device" the
    // address would be right, but the evaluator reads the 0 and stops at x27.
    const Case cases[] = {
        {"no Size", {}, "", row, "HD44780: framebuffer could not be allocated: malloc() failed\n"
                                 "HD44780: the display has no size: set Display:LCD.Size in %CONF%, e.g. Size '20x4'\n"},
        {"layout misspelt", {}, "  Size '20x4'\n", row, "layout 'Mian' is not defined in %CONF%: the layouts there are 'Main'\n"},
        // nothing is left to run: the timer table ends the loop, as without any widget
        {"widget misspelt", {}, "  Size '20x4'\n", "  Row1 {\n    Col1 'Hii'\n  }\n", "error: widget 'Hii' has no class!\n"
                                                                                      "widget 'Hii' is not defined in %CONF%: the widgets there are 'Heart', 'Hi'\n"
                                                                                      "huh? not one single timer to process? dazed and confused...\n",
         0},
        {"out of icons", {}, "  Size '20x4'\n", "  Row1 {\n    Col1 'Heart'\n  }\n", "cannot process icon 'Heart': out of icons\n"
                                                                                     "HD44780: Display:LCD.Icons reserves 0 characters for icons: raise it (at most 8) in %CONF%\n",
         -1},
        {"hex Device", {"-b", "i2c", "-s", "16x2", "-a", "39"}, I2c + "  Device 0x27\n", row, "Evaluator: syntax error in <0x27>: garbage <x27>\n"
                                                                                              "HD44780: no 'Display:LCD.Device' entry from %CONF%\n"
                                                                                              "HD44780: write the address in decimal: 0x27 is Device 39\n"
                                                                                              "HD44780: could not initialize i2c attached device!\nHD44780: start display failed!\n"},
        {"no answer", {"-b", "i2c", "-s", "16x2", "-a", "63"}, I2c + "  Device 39\n", row, "HD44780: error initializing device 0x27\n\n"
                                                                                           "HD44780: nothing answers at 0x27 on %SOCK%: the usual backpacks answer at 0x27 (Device 39) or 0x3F "
                                                                                           "(Device 63); 'i2cdetect -y 1' lists what answers on the bus\n"
                                                                                           "HD44780: could not initialize i2c attached device!\nHD44780: start display failed!\n"},
    };
    // Each case has its own session, and with it its own socket and configuration file. A
    // simulator that does not start ends the whole test, while a wrong status or text lets the
    // remaining cases run.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SimSession s;
        ASSERT_TRUE(s.start_sim(c.sim));
        // The case is picked by its label, so renaming "layout misspelt" in the table would
        // quietly select the correct layout here. Only the selecting line is misspelt; the section
        // below is still called Main, which the message then offers.
        std::string layout = std::string(c.what) == "layout misspelt" ? "Layout 'Mian'\n" : "Layout 'Main'\n";
        s.config(sim_display(s.socket(), c.display) + layout + Widgets + "Layout Main {\n" + c.layout + "}\n");
        // With -F the program stays in the foreground, so status and stderr are the daemon's own.
        // The case expected to keep running is cut off after 2 s; for the others 10 s is only an
        // upper limit.
        RunResult r = run_process({VELMORA_BIN, "-F", "-q", "-f", s.conf()}, "", c.status == -1 ? 2000 : 10000);
        std::string want = fill(c.err, {{"%SOCK%", s.socket()}, {"%CONF%", s.conf()}});
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, want);
    }
}

// No simulator is started: the port names a file in the session's private directory that nobody
// creates, so open fails with "No such file or directory" on any machine, whatever I2C buses it
// has.
TEST(Messages, I2cBusThatCannotBeOpenedGivesTheSystemsReason)
{
    SimSession s;
    std::string bus = s.dir() + "/i2c-7";
    // The display section is written out by hand because Port has to be the missing bus file, not
    // the simulator's socket. The layout can stay empty, as start-up fails at the display.
    s.config("Display 'LCD'\nLayout 'Main'\nDisplay LCD {\n  Driver 'HD44780'\n  Port '" + bus + "'\n" + I2c +
             "  Device 39\n}\nLayout Main {\n}\n");
    RunResult r = run_process({VELMORA_BIN, "-F", "-q", "-f", s.conf()}, "", 10000);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "HD44780: I2C bus " + bus + " open failed !\n\n"
                                                 "HD44780: open(" +
                         bus + ") failed: No such file or directory: load i2c-dev (modprobe i2c-dev) "
                               "and enable the bus (on a Raspberry Pi: raspi-config)\n"
                               "HD44780: could not initialize i2c attached device!\nHD44780: start display failed!\n");
}

// Starts two daemons from the same configuration file. The second must fail and name the process
// id of the first, and the first must go on showing its text.
TEST(Messages, SecondDaemonOnOneDisplayIsRefusedWithTheFirstOnesProcess)
{
    // The two connections refuse at different steps, hence two texts: the parallel port when it is
    // claimed, I2C when the slave address is selected. The I2C message also names the address.
    struct {
        const char *what;
        std::vector<std::string> sim;
        std::string display;
        std::string err;  // %SOCK%, %PID%
    } cases[] = {
        {"parallel port", {}, "  Size '20x4'\n", "HD44780: ioctl(%SOCK%, PPCLAIM) failed: 16 Device or resource busy\n"
                                                 "HD44780: display %SOCK% is in use by process %PID%: stop that one first, or give this one another display\n"
                                                 "HD44780: could not initialize parallel port!\nHD44780: start display failed!\n"},
        {"I2C", {"-b", "i2c", "-s", "16x2", "-a", "39"}, I2c + "  Device 39\n", "HD44780: error selecting slave device 0x27\n\n"
                                                                                "HD44780: display %SOCK% at 0x27 is in use by process %PID%: stop that one first, or give this one another "
                                                                                "display\n"
                                                                                "HD44780: could not initialize i2c attached device!\nHD44780: start display failed!\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        SimSession s;
        ASSERT_TRUE(s.start_sim(c.sim));
        s.config(sim_display(s.socket(), c.display) + "Layout 'Main'\n" + Widgets +
                 "Layout Main {\n  Row1 {\n    Col1 'Hi'\n  }\n}\n");
        pid_t first = s.start_daemon({"-F", "-q"});
        // The second daemon may start only after "hi" is on the glass, which proves that the first
        // one holds the display; started earlier, it could get there first. Testing for a prefix
        // leaves the rest of the row out of the comparison.
        ASSERT_TRUE(s.wait_dump([](const SimDump &d) { return !d.rows.empty() && d.rows[0].rfind("hi", 0) == 0; })
                        .rows.size() > 0);
        RunResult r = run_process({VELMORA_BIN, "-F", "-q", "-f", s.conf()}, "", 10000);
        // The process id is known only at run time, so it is filled in here from the daemon
        // started above.
        std::string want = fill(c.err, {{"%SOCK%", s.socket()}, {"%PID%", std::to_string(first)}});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, want);
        // the first one keeps the display
        EXPECT_TRUE(process_alive(first));
        // The refused daemon must not have cleared or overwritten the display on its way out. Two
        // characters are the full width of the widget.
        EXPECT_EQ(s.dump().rows[0].substr(0, 2), "hi");
    }
}
