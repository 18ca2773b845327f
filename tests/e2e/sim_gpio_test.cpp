// The whole daemon on the GPIO bus against velmora-sim's GPIO chip: a GPIO configuration
// previewed on the simulated glass, and the line request held by one daemon at a time.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/sim_session.h"

namespace {

// Drives the daemon over the simulated GPIO bus and judges it by dumps of the glass, log text and
// exit status. Each test starts the simulator, writes a configuration that points at its socket,
// starts the daemon and waits for a dump with the expected rows. The first test covers both bus
// widths and adds a second daemon while the first holds the lines; the other takes simulator
// options and configuration from one example file.
const char *kLayout =
    "Widget Hello {\n  class 'text'\n  expression 'GPIO preview'\n  width 16\n  update 100\n}\n"
    "Widget Count {\n  class 'text'\n  expression '0123456789ABCDEF'\n  width 16\n  update 100\n}\n"
    "Layout L {\n  Row1.Col1 'Hello'\n  Row2.Col1 'Count'\n}\nLayout 'L'\n";

}  // namespace

TEST(SimGpioE2E, PreviewsAGpioConfigurationWithBusyFlagAndBacklight)
{
    for (const char *bits : {"4", "8"}) {
        SCOPED_TRACE(bits);
        SimSession s;
        ASSERT_TRUE(s.start_sim({"-s", "16x2", "-b", "gpio", "-B", bits, "-w", "RW=GPIO16", "-w", "BACKLIGHT=4"}));
        // Both sides must name the same lines: RW on GPIO16 and the backlight on 4 stand in the
        // simulator's -w options and in the Wire entries. UseBusy needs RW, as the busy flag can't
        // be read without it.
        s.config(sim_display(s.socket(), std::string("  Bus 'gpio'\n  Bits ") + bits +
                                             "\n  Size '16x2'\n  Wire.RW 'GPIO16'\n  UseBusy 1\n"
                                             "  Wire.BACKLIGHT '4'\n  Backlight 1\n") +
                 kLayout);
        s.start_daemon({"-F", "-q"});
        SimDump d = s.wait_dump([](const SimDump &d) {
            return d.rows.size() == 2 && d.rows[0] == "GPIO preview    " && d.rows[1] == "0123456789ABCDEF";
        });
        ASSERT_EQ(d.rows.size(), 2u) << d.text;
        EXPECT_EQ(d.rows[0], "GPIO preview    ") << d.text;
        EXPECT_EQ(d.rows[1], "0123456789ABCDEF") << d.text;
        EXPECT_EQ(d.backlight, "on") << d.text;
        EXPECT_NE(d.text.find(std::string("bus gpio ") + bits + "-bit"), std::string::npos) << d.text;
        // The comma and blank before the 0 matter: without them a count of 10 would match too.
        EXPECT_NE(d.text.find(", 0 violation(s)\n"), std::string::npos) << d.text;

        // A second daemon finds the lines taken by the first.
        SimSession other;
        // The first session's socket is named here, so both daemons ask one simulated chip for its
        // lines.
        other.config(sim_display(s.socket(), "  Bus 'gpio'\n  Size '16x2'\n") + kLayout);
        pid_t second = other.start_daemon({"-F", "-q"});
        EXPECT_EQ(wait_process(second, 5000), 1);
        EXPECT_NE(sim_read_file(other.log()).find("is in use by 'velmora'"), std::string::npos)
            << sim_read_file(other.log());

        kill(s.daemon_pid(), SIGTERM);
        EXPECT_EQ(wait_process(s.daemon_pid(), 5000), 0);
        d = s.wait_dump([](const SimDump &d) { return d.backlight == "off"; });
        EXPECT_EQ(d.backlight, "off") << d.text;
    }
}

// examples/gpio16x2.conf runs as it stands against the simulator options it names.
TEST(SimGpioE2E, TheGpioExampleRuns)
{
    std::string text = sim_read_file(std::string(VELMORA_SOURCE_DIR) + "/examples/gpio16x2.conf");
    const std::string marker = "# velmora-sim: ";
    size_t at = text.find(marker);
    ASSERT_NE(at, std::string::npos);
    std::vector<std::string> options;
    std::string line = text.substr(at + marker.size(), text.find('\n', at) - at - marker.size());
    // Cuts at single blanks: '-s 16x2' becomes '-s' and '16x2', while two blanks in a row would
    // yield an empty option.
    for (size_t p = 0; p < line.size();) {
        size_t sp = line.find(' ', p);
        options.push_back(line.substr(p, sp == std::string::npos ? std::string::npos : sp - p));
        p = sp == std::string::npos ? line.size() : sp + 1;
    }
    SimSession s;
    ASSERT_TRUE(s.start_sim(options));
    at = text.find("Port '@SOCKET@'");
    ASSERT_NE(at, std::string::npos);
    // "Port '" is 6 characters and "@SOCKET@" is 8, so only the placeholder is replaced and both
    // quotes stay.
    text.replace(at + 6, 8, s.socket());
    s.config(text);
    s.start_daemon({"-F", "-q"});
    SimDump d = s.wait_dump([](const SimDump &d) { return d.rows.size() == 2 && d.rows[0].rfind("CPU", 0) == 0; });
    ASSERT_EQ(d.rows.size(), 2u) << d.text;
    EXPECT_EQ(d.rows[0].substr(0, 3), "CPU") << d.text << sim_read_file(s.log());
    EXPECT_EQ(d.backlight, "on") << d.text;
    EXPECT_NE(d.text.find(", 0 violation(s)\n"), std::string::npos) << d.text;
    kill(s.daemon_pid(), SIGTERM);
    EXPECT_EQ(wait_process(s.daemon_pid(), 5000), 0);
}
