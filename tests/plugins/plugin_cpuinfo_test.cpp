/*
 * Checks that cpuinfo() looks up a /proc/cpuinfo line by the name before its colon. Repeated names
 * overwrite each other, so the last processor's values remain. One test compares against a
 * recorded host; the others write their own text and step the fake clock over the one-second
 * cache.
 */
#include "plugins/plugin_cpuinfo.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/sysroot.h"
#include "expr/evaluator.h"
#include "support/messages.h"
#include "support/plugin_env.h"

namespace {

struct CpuInfo : PluginTest<plugin_init_cpuinfo, plugin_exit_cpuinfo> {};

TEST(CpuInfoHost, LastProcessorOfThisMachineWins)
{
    sysroot_set(VELMORA_FIXTURES "/proc/host");
    plugin_init_cpuinfo();
    std::string text = read_file(VELMORA_FIXTURES "/proc/host/proc/cpuinfo");
    // The leading newline ties the match to the start of a line; the value then begins two
    // characters after the colon, past the blank.
    size_t at = text.rfind("\nprocessor");
    ASSERT_NE(at, std::string::npos);
    size_t colon = text.find(':', at);
    std::string last = text.substr(colon + 2, text.find('\n', colon) - colon - 2);
    EXPECT_EQ(eval_text("cpuinfo('processor')"), last);
    EXPECT_NE(eval_text("cpuinfo('model name')"), "");
    plugin_exit_cpuinfo();
    sysroot_set(nullptr);
}

TEST_F(CpuInfo, StoresEveryLineWithAColon)
{
    root.write("/proc/cpuinfo", "processor\t: 0\n"
                                "model name\t: First CPU\n"
                                "fpu\t\t:\n"
                                "\n"
                                "processor\t: 1\n"
                                "model name\t: Second CPU\n");
    EXPECT_EQ(eval_text("cpuinfo('model name')"), "Second CPU");
    EXPECT_EQ(eval_text("cpuinfo('MODEL NAME')"), "Second CPU");
    EXPECT_EQ(eval_text("cpuinfo('processor')"), "1");
    // The type is checked too, since by its text alone this empty value looks like the missing key
    // below.
    EvalResult fpu = eval_expr("cpuinfo('fpu')");
    EXPECT_EQ(fpu.type, R_STRING);
    EXPECT_EQ(fpu.text, "");
    EXPECT_EQ(eval_text("cpuinfo('bogomips')"), "");
}

TEST_F(CpuInfo, CachesForASecond)
{
    MessageCapture messages;
    EXPECT_EQ(eval_text("cpuinfo('cpu MHz')"), "");
    EXPECT_EQ(messages.texts(), (std::vector<std::string>{"fopen(/proc/cpuinfo) failed: No such file or directory"}));
    // No clock step is needed here: a failed open is not cached.
    root.write("/proc/cpuinfo", "cpu MHz : 800\n");
    EXPECT_EQ(eval_text("cpuinfo('cpu MHz')"), "800");
    root.write("/proc/cpuinfo", "cpu MHz : 3000\n");
    clock.advance(1000);
    EXPECT_EQ(eval_text("cpuinfo('cpu MHz')"), "800");
    clock.advance(1);
    EXPECT_EQ(eval_text("cpuinfo('cpu MHz')"), "3000");
}

}  // namespace
