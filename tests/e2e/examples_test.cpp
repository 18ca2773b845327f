// The layouts of examples/ run unchanged against the simulator, as examples/demo.sh runs
// them: the values are this host's (often none: then the log says which chip is missing).
#include <csignal>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/sim_session.h"

namespace {

// Splits at spaces and treats a run of them as one: "-s  20x4" gives "-s" and "20x4".
std::vector<std::string> words(const std::string &line)
{
    std::vector<std::string> out;
    size_t i = 0;
    // After the last word end is npos: substr stops at the end of the line, and the next search
    // from npos ends the loop.
    while ((i = line.find_first_not_of(' ', i)) != std::string::npos) {
        size_t end = line.find(' ', i);
        out.push_back(line.substr(i, end - i));
        i = end;
    }
    return out;
}

// Starts the simulator with the options the example names and the daemon on it.
void run_example(SimSession &s, const std::string &name)
{
    std::string conf = sim_read_file(VELMORA_SOURCE_DIR "/examples/" + name);
    ASSERT_FALSE(conf.empty());
    size_t opt = conf.find("# velmora-sim: ");
    ASSERT_NE(opt, std::string::npos);
    // 15 is the length of the marker "# velmora-sim: "; the options are the rest of that line.
    size_t start = opt + 15;
    std::vector<std::string> options = words(conf.substr(start, conf.find('\n', start) - start));
    size_t at = conf.find("@SOCKET@");
    ASSERT_NE(at, std::string::npos);
    for (; at != std::string::npos; at = conf.find("@SOCKET@", at))
        conf.replace(at, 8, s.socket());
    // The simulator has to be up before the daemon, which opens its socket as the display's port.
    ASSERT_TRUE(s.start_sim(options));
    s.config(conf);
    s.start_daemon({"-F", "-q"});
}

TEST(Examples, HomeServerShowsTemperaturesWithTheRomsDegreeSign)
{
    SimSession s;
    run_example(s, "homeserver.conf");
    // Checks the fixed text and leaves the numbers open. Row 0 fills 20 columns: "CPU " at 0,
    // three for the value, degree sign and C at 7, " NVMe " at 9, three more, degree sign and C at
    // 18. The literal is split because "\xDFC" would be read as one hex escape.
    auto shown = [](const SimDump &d) {
        return d.rows.size() == 4 && d.rows[0].compare(0, 4, "CPU ") == 0 && d.rows[0].substr(7, 2) == "\xDF"
                                                                                                       "C" &&
               d.rows[0].find(" NVMe ") == 9 && d.rows[0].substr(18, 2) == "\xDF"
                                                                           "C" &&
               d.rows[2].compare(0, 8, "Wait CPU") == 0 && d.rows[2][13] == '%' && d.rows[3].compare(0, 8, "Wait I/O") == 0;
    };
    // Returns after 8 s at the latest, so the condition is checked again on the dump it gave back.
    SimDump d = s.wait_dump(shown, 8000);
    EXPECT_TRUE(shown(d)) << d.text << sim_read_file(s.log());
    kill(s.daemon_pid(), SIGTERM);
    EXPECT_EQ(wait_process(s.daemon_pid(), 5000), 0);
}

TEST(Examples, LaptopShowsTheBattery)
{
    SimSession s;
    run_example(s, "laptop.conf");
    // Here "Bat " is followed by three columns for the charge and a percent sign at 7; the second
    // row has its degree sign and C at 14 and 15.
    auto shown = [](const SimDump &d) {
        return d.rows.size() == 2 && d.rows[0].compare(0, 4, "Bat ") == 0 && d.rows[0][7] == '%' &&
               d.rows[1].substr(14, 2) == "\xDF"
                                          "C";
    };
    SimDump d = s.wait_dump(shown, 8000);
    EXPECT_TRUE(shown(d)) << d.text << sim_read_file(s.log());
    // Besides showing the layout, the daemon must end with status 0 on SIGTERM within 5 s.
    kill(s.daemon_pid(), SIGTERM);
    EXPECT_EQ(wait_process(s.daemon_pid(), 5000), 0);
}

}  // namespace
