// The built daemon against /dev/gpiochip0 as a user on a Raspberry Pi would run it,
// with a test-only preload library that hands the GPIO character device's ioctls to
// a GPIO chip model with an HD44780 module on its lines.
#include <stdio.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/sim_session.h"

namespace {

std::vector<std::vector<std::string>> screens(const std::string &path)
{
    std::vector<std::vector<std::string>> out(1);
    std::istringstream in(sim_read_file(path));
    for (std::string l; std::getline(in, l);) {
        if (l == "--")
            out.emplace_back();
        else
            out.back().push_back(l);
    }
    out.pop_back();
    return out;
}

struct DaemonRun {
    int status = -1;  // exit status, 128 + signal
    bool saw_layout = false;
    std::vector<std::vector<std::string>> screens;
    std::map<std::string, std::string> stats;  // the preload's counts at the last close
    std::string stats_text, err;
};

const std::vector<std::string> kLayout = {"Hello, GPIO bus ", "0123456789abcdef"};

// Starts velmora in the foreground with the preload (and env), waits (at most 5 s) until
// the layout is shown or the daemon ended, stops it with SIGTERM and collects everything.
DaemonRun run_daemon(const std::string &display, const std::vector<std::string> &env)
{
    DaemonRun r;
    SimSession dir;  // a private directory and its cleanup; no simulator here
    std::string out = dir.dir() + "/screens", stats = dir.dir() + "/stats";
    dir.config("Display LCD {\n Driver 'HD44780'\n Bus 'gpio'\n Size '16x2'\n" + display + "}\n" + R"(
Widget A {
    class 'Text'
    expression 'Hello, GPIO bus'
    width 16
    update 100
}
Widget B {
    class 'Text'
    expression '0123456789abcdef'
    width 16
    update 100
}
Layout L {
    Row1.Col1 'A'
    Row2.Col1 'B'
}
Display 'LCD'
Layout 'L'
)");
    std::vector<std::string> argv = {"/usr/bin/env", std::string("LD_PRELOAD=") + VELMORA_PRELOAD_gpio_preload,
                                     "VELMORA_MODEL_OUT=" + out, "VELMORA_MODEL_STATS=" + stats};
    argv.insert(argv.end(), env.begin(), env.end());
    argv.insert(argv.end(), {VELMORA_BIN, "-F", "-q", "-f", dir.conf()});
    pid_t pid = spawn_process(argv, dir.log());
    wait_until(
        [&] {
            for (const auto &one : screens(out))
                r.saw_layout = r.saw_layout || one == kLayout;
            return r.saw_layout || (r.status = wait_process(pid, 0)) >= 0;
        },
        5000);
    if (r.status < 0)
        r.status = stop_process(pid, 5000);
    r.screens = screens(out);
    r.err = sim_read_file(dir.log());
    r.stats_text = sim_read_file(stats);
    std::istringstream in(r.stats_text);
    for (std::string k, v; in >> k && std::getline(in, v);)
        r.stats[k] = v.empty() ? v : v.substr(1);
    return r;
}

#ifdef VELMORA_DAEMON_STATIC
constexpr bool kStaticDaemon = true;
#else
constexpr bool kStaticDaemon = false;
#endif

struct Wiring {
    const char *name;
    const char *display;
    const char *bits;
    const char *wire;  // the model's wiring besides the defaults
    int busy;
};

class GpioPreload : public ::testing::TestWithParam<Wiring> {};

}  // namespace

INSTANTIATE_TEST_SUITE_P(
    E2e, GpioPreload,
    ::testing::Values(Wiring{"Bits4", " Port '/dev/gpiochip0'\n", "4", "", 0},
                      Wiring{"Bits8", " Port '/dev/gpiochip0'\n Bits 8\n", "8", "", 0},
                      Wiring{"Bits4Busy", " Port 'pinctrl-bcm2711'\n Wire.RW 'GPIO16'\n UseBusy 1\n", "4", "RW=16", 1},
                      Wiring{"Bits8Busy", " Port '/dev/gpiochip0'\n Bits 8\n Wire.RW '16'\n UseBusy 1\n", "8", "RW=16",
                             1}),
    [](const ::testing::TestParamInfo<Wiring> &i) { return std::string(i.param.name); });

// The layout reaches the glass through the GPIO ioctls, no timing rule is broken, and
// at the end every line is given back. The figures per character are printed.
TEST_P(GpioPreload, ShowsTheLayoutWithinTheTimingRules)
{
    if (kStaticDaemon)
        GTEST_SKIP() << "the daemon is linked statically";
    const Wiring &w = GetParam();
    DaemonRun r = run_daemon(w.display, {std::string("VELMORA_MODEL_BITS=") + w.bits,
                                         std::string("VELMORA_GPIO_WIRE=") + w.wire});
    EXPECT_TRUE(r.saw_layout) << r.err;
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_FALSE(r.screens.empty());
    EXPECT_EQ(r.screens.back(), std::vector<std::string>(2, std::string(16, ' ')));  // quiet: cleared at the end
    EXPECT_EQ(r.stats["violations"], "0") << r.stats_text;
    EXPECT_EQ(r.stats["contention"], "0");
    EXPECT_EQ(r.stats_text.find("held "), std::string::npos) << r.stats_text;
    if (w.busy)
        EXPECT_NE(r.stats["get_calls"], "0");
    else
        EXPECT_EQ(r.stats["get_calls"], "0");
    printf("%s: %s set-values calls and %.1f us per character (median of %s back-to-back characters)\n", w.name,
           r.stats["char_calls_median"].c_str(), atof(r.stats["char_ns_median"].c_str()) / 1000.0,
           r.stats["char_pairs"].c_str());
}

TEST(E2eGpioPreload, LineHeldByAnotherConsumerIsRefused)
{
    if (kStaticDaemon)
        GTEST_SKIP() << "the daemon is linked statically";
    DaemonRun r = run_daemon(" Port '/dev/gpiochip0'\n", {"VELMORA_GPIO_HELD=17=spi0 CS1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("HD44780: GPIO line 17 'GPIO17' of /dev/gpiochip0 (for D5) is in use by 'spi0 CS1'"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.stats_text.find("held 17 spi0 CS1"), std::string::npos) << r.stats_text;
    EXPECT_EQ(r.stats_text.find("velmora"), std::string::npos) << r.stats_text;
}

TEST(E2eGpioPreload, MissingChipNamesTheChipsThatExist)
{
    if (kStaticDaemon)
        GTEST_SKIP() << "the daemon is linked statically";
    DaemonRun r = run_daemon(" Port '/dev/gpiochip4'\n", {});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("HD44780: cannot open GPIO chip /dev/gpiochip4: No such file or directory"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("/dev/gpiochip0 'pinctrl-bcm2711' (58 lines)"), std::string::npos) << r.err;
}
