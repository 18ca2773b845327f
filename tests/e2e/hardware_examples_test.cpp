// The example configurations: each passes velmora-check without a finding and drives
// velmora-sim (its Port pointed at the simulator) with nothing but the layout to say;
// the demo script leaves nothing behind when it is interrupted.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_process.h"
#include "support/sim_session.h"

namespace {

const std::string HardwareExamples = std::string(VELMORA_SOURCE_DIR) + "/examples/";

std::vector<std::string> example_files()
{
    std::vector<std::string> names;
    if (DIR *d = opendir(HardwareExamples.c_str())) {
        while (struct dirent *e = readdir(d)) {
            std::string n = e->d_name;
            if (n.size() > 5 && n.compare(n.size() - 5, 5, ".conf") == 0)
                names.push_back(n);
        }
        closedir(d);
    }
    return names;
}

// The simulator's options from the example's "# velmora-sim:" line; false without one.
bool sim_options(const std::string &text, std::vector<std::string> *options)
{
    size_t at = text.find("# velmora-sim:");
    if (at == std::string::npos)
        return false;
    std::istringstream words(text.substr(at + 14, text.find('\n', at) - at - 14));
    for (std::string w; words >> w;)
        options->push_back(w);
    return true;
}

bool shows_something(const SimDump &d)
{
    for (const std::string &row : d.rows)
        if (row.find_first_not_of(std::string(" \0", 2)) != std::string::npos)
            return true;
    // an OLED's dump: its character cells read back through the font, between bars
    std::istringstream in(d.text);
    for (std::string l; std::getline(in, l);)
        if (l.size() > 2 && l.front() == '|' && l.back() == '|' && l.find_first_not_of(" |") != std::string::npos)
            return true;
    return false;
}

// The log without the lines that name a sensor this host does not have (the examples are for other machines).
std::string log_without_absent_sensors(const std::string &log)
{
    std::string out;
    std::istringstream in(log);
    for (std::string l; std::getline(in, l);)
        if (l.rfind("hwmon: no chip '", 0) != 0 && l.rfind("battery: no battery", 0) != 0)
            out += l + "\n";
    return out;
}

}  // namespace

TEST(HardwareExamples, EachPassesTheCheckerAndDrivesTheSimulatedDisplay)
{
    std::vector<std::string> names = example_files();
    ASSERT_GE(names.size(), 6u);
    for (const std::string &name : names) {
        SCOPED_TRACE(name);
        std::string text = sim_read_file(HardwareExamples + name);
        SimSession s;
        s.config(text);
        RunResult r = run_process({VELMORA_CHECK_BIN, "-W", s.conf()});
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(r.out, "");

        std::vector<std::string> options;
        if (!sim_options(text, &options))
            continue;  // the commented sample, which the install tests run
        ASSERT_TRUE(s.start_sim(options));
        s.config(std::regex_replace(text, std::regex("Port +'[^']*'"), "Port '" + s.socket() + "'"));
        pid_t daemon = s.start_daemon({"-F", "-q"});
        SimDump d = s.wait_dump(shows_something, 5000);
        EXPECT_TRUE(shows_something(d)) << d.text;
        EXPECT_EQ(stop_process(daemon, 5000), 0);
        EXPECT_EQ(log_without_absent_sensors(sim_read_file(s.log())), "");
    }
}

TEST(HardwareExamples, UtfEightTextShowsTheRomsDegreeSign)
{
    std::string text = sim_read_file(HardwareExamples + "utf8-charmap.conf");
    std::vector<std::string> options;
    ASSERT_TRUE(sim_options(text, &options));
    SimSession s;
    ASSERT_TRUE(s.start_sim(options));
    s.config(std::regex_replace(text, std::regex("Port +'[^']*'"), "Port '" + s.socket() + "'"));
    pid_t daemon = s.start_daemon({"-F", "-q"});
    // the postfix after the number, whatever the temperature: 0xDF is the ROM's degree sign
    SimDump d = s.wait_dump([](const SimDump &d) {
        return d.rows.size() > 1 && d.rows[0].find("\xdf"
                                                   "C") != std::string::npos &&
               d.rows[1].rfind("Gr\xf5\xe2"
                               "e,",
                               0) == 0;
    });
    ASSERT_GT(d.rows.size(), 1u) << d.text;
    EXPECT_NE(d.rows[0].find("\xdf"
                             "C"),
              std::string::npos)
        << d.text;
    EXPECT_EQ(d.rows[1].substr(0, 6), "Gr\xf5\xe2"
                                      "e,")
        << d.text;
    EXPECT_EQ(stop_process(daemon, 5000), 0);
}

TEST(HardwareExamples, DemoLeavesNoDirectoryAndSaysNothingAtAnOrdinaryQuit)
{
    SimSession s;  // only for its private directory, our TMPDIR
    std::string tmp = s.dir() + "/tmp";
    ASSERT_EQ(mkdir(tmp.c_str(), 0700), 0);
    std::string out = s.dir() + "/demo.out";
    pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        setenv("TMPDIR", tmp.c_str(), 1);
        setenv("BUILD", VELMORA_BINARY_DIR, 1);
        exec_argv({"/bin/sh", "-c", "exec sh " + HardwareExamples + "demo.sh < /dev/null > " + out + " 2>&1"});
    }
    ASSERT_GT(pid, 0);
    setpgid(pid, pid);
    EXPECT_TRUE(wait_until([&] { return sim_read_file(out).find("Mem") != std::string::npos; }, 10000));
    // q in the simulator: it ends first, then the script stops the daemon
    pid_t sim = 0;
    if (DIR *p = opendir("/proc")) {
        while (struct dirent *e = readdir(p)) {
            std::string cmd = sim_read_file(std::string("/proc/") + e->d_name + "/cmdline");
            if (cmd.rfind(VELMORA_SIM_BIN, 0) == 0 && cmd.find(tmp) != std::string::npos)
                sim = atoi(e->d_name);
        }
        closedir(p);
    }
    ASSERT_GT(sim, 0);
    kill(sim, SIGTERM);
    EXPECT_EQ(wait_process(pid, 10000), 0);
    std::string said = sim_read_file(out);
    EXPECT_EQ(said.find("PPRELEASE"), std::string::npos) << said;
    EXPECT_EQ(said.find("demo: the daemon's messages"), std::string::npos) << said;
    DIR *d = opendir(tmp.c_str());
    ASSERT_NE(d, nullptr);
    int left = 0;
    while (struct dirent *e = readdir(d))
        left += std::string(e->d_name) != "." && std::string(e->d_name) != "..";
    closedir(d);
    EXPECT_EQ(left, 0);
}
