// A detached start reports to the terminal it was started from: the starting process
// exits 0 only once the display shows the layout, 1 with the daemon's errors otherwise.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>

#include <string>

#include "support/run_process.h"
#include "support/sim_session.h"

namespace {

std::string layout()
{
    return "Layout 'L'\nWidget Hi {\n  class 'text'\n  expression 'ready'\n  width 5\n}\n"
           "Layout L {\n  Row1 {\n    Col1 'Hi'\n  }\n}\n";
}

int pid_in(const std::string &pidfile)
{
    return atoi(sim_read_file(pidfile).c_str());
}

}  // namespace

TEST(Detach, StarterExitsZeroOnlyOnceTheDisplayShowsTheLayout)
{
    SimSession s;
    ASSERT_TRUE(s.start_sim({}));
    s.config(sim_display(s.socket(), "  Size '20x4'\n") + layout());
    RunResult r = run_process({VELMORA_BIN, "-q", "-f", s.conf(), "-p", s.pidfile()}, "", 10000);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // the simulator writes its dump a moment after the glass changed
    SimDump d = s.wait_dump([](const SimDump &d) { return !d.rows.empty() && d.rows[0].rfind("ready", 0) == 0; }, 2000);
    ASSERT_FALSE(d.rows.empty()) << d.text;
    EXPECT_EQ(d.rows[0].substr(0, 5), "ready");
    int pid = pid_in(s.pidfile());
    ASSERT_GT(pid, 0);
    kill(pid, SIGTERM);
    EXPECT_TRUE(wait_until([&] { return !process_alive(pid); }, 5000));
}

TEST(Detach, FailedStartPrintsTheDaemonsErrorsAndExitsOne)
{
    struct Case {
        const char *what;
        std::string display;  // %SOCK% is the simulator's socket
        std::string err;      // what the starter prints; %SOCK% again
    } cases[] = {
        {"missing device", sim_display("%SOCK%.none", "  Size '20x4'\n"),
         "HD44780: open(%SOCK%.none) failed: No such file or directory\n"
         "HD44780: could not initialize parallel port!\nHD44780: start display failed!\n"},
        {"bad wiring value", sim_display("%SOCK%", "  Size '20x4'\n  Wire.RS 'XYZ'\n"),
         "HD44780: unknown signal <XYZ> for control line <RS>\n"
         "HD44780: should be STROBE, AUTOFD, INIT, SLCTIN or GND\nHD44780: start display failed!\n"},
        {"no layout", sim_display("%SOCK%", "  Size '20x4'\n") + "Layout 'Nowhere'\n",
         "layout 'Nowhere' is not defined in %CONF%: the layouts there are 'L'\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SimSession s;
        ASSERT_TRUE(s.start_sim({}));
        auto fill = [&](std::string t) {
            for (size_t at; (at = t.find("%SOCK%")) != std::string::npos;)
                t.replace(at, 6, s.socket());
            for (size_t at; (at = t.find("%CONF%")) != std::string::npos;)
                t.replace(at, 6, s.conf());
            return t;
        };
        // a later line replaces an earlier one: a case may name a layout that is not there
        std::string text = layout() + fill(c.display);
        s.config(text);
        RunResult r = run_process({VELMORA_BIN, "-q", "-f", s.conf(), "-p", s.pidfile()}, "", 10000);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.err, fill(c.err));
        EXPECT_TRUE(wait_until([&] { return sim_read_file(s.pidfile()).empty(); }, 5000));
    }
}
