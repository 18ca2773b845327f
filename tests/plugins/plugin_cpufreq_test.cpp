/*
 * Checks the cpufreq:: functions, which turn the kHz numbers of sysfs into MHz and pass the
 * governor on as text. One test reads a recorded four-cpu host, the other a single file it
 * rewrites while moving the fake clock. A frequency is kept until it is more than 250 ms old.
 */
#include "plugins/plugin_cpufreq.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/sysroot.h"
#include "expr/evaluator.h"
#include "support/messages.h"
#include "support/plugin_env.h"

namespace {

struct Cpufreq : ::testing::Test {
    FakeClock clock;
    void SetUp() override { plugin_init_cpufreq(); }
    void TearDown() override
    {
        plugin_exit_cpufreq();
        DeleteFunctions();
        sysroot_set(nullptr);
    }
};

TEST_F(Cpufreq, RaspberryPiSharesOnePolicyOverFourCpus)
{
    sysroot_set(VELMORA_FIXTURES "/hosts/rpi4");
    MessageCapture messages;
    for (int cpu = 0; cpu < 4; cpu++) {
        std::string n = std::to_string(cpu);
        EXPECT_EQ(eval_number("cpufreq::cur(" + n + ")"), 600.0);
        EXPECT_EQ(eval_number("cpufreq::min(" + n + ")"), 600.0);
        EXPECT_EQ(eval_number("cpufreq::max(" + n + ")"), 1500.0);
        EXPECT_EQ(eval_text("cpufreq::governor(" + n + ")"), "ondemand");
    }
    EXPECT_EQ(messages.texts(), std::vector<std::string>{});
    // The 300 ms step outlasts the cache, so cpu 4 is really tried twice, yet it is reported once.
    for (int i = 0; i < 2; i++) {
        EXPECT_EQ(eval_text("cpufreq::cur(4)"), "");
        clock.advance(300);
    }
    // A negative number is refused without naming a file, unlike cpu 4, whose file was tried.
    EXPECT_EQ(eval_text("cpufreq::governor(-1)"), "");
    EXPECT_EQ(messages.texts(), (std::vector<std::string>{
                                    "cpufreq: read(/sys/devices/system/cpu/cpu4/cpufreq/scaling_cur_freq) failed: No "
                                    "such file or directory; cpus with cpufreq: 0, 1, 2, 3",
                                    "cpufreq: no cpu -1; cpus with cpufreq: 0, 1, 2, 3"}));
}

TEST_F(Cpufreq, CurrentFrequencyCachedForTheWindow)
{
    SysrootDir root;
    root.write("/sys/devices/system/cpu/cpu0/cpufreq/scaling_cur_freq", "1800000\n");
    EXPECT_EQ(eval_number("cpufreq::cur(0)"), 1800.0);
    root.write("/sys/devices/system/cpu/cpu0/cpufreq/scaling_cur_freq", "2412345\n");
    clock.advance(250);
    EXPECT_EQ(eval_number("cpufreq::cur(0)"), 1800.0);
    clock.advance(1);
    // 2412345 kHz keeps its fraction as 2412.345 MHz.
    EXPECT_EQ(eval_number("cpufreq::cur(0)"), 2412.345);
}

}  // namespace
