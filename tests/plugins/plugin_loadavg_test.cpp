/*
 * Checks the loadavg() expression function by evaluating expressions against /proc/loadavg files
 * found under a replaced system root. The fixture tests write their own file through root and move
 * time through clock, while the host test points the root at a stored capture and calls the
 * plugin's init and exit itself. Captured messages show which calls report a failure.
 */
#include "plugins/plugin_loadavg.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/sysroot.h"
#include "expr/evaluator.h"
#include "support/messages.h"
#include "support/plugin_env.h"

namespace {

struct LoadAvg : PluginTest<plugin_init_loadavg, plugin_exit_loadavg> {};

TEST(LoadAvgHost, ReadsThisMachinesCapture)
{
    sysroot_set(VELMORA_FIXTURES "/proc/host");
    plugin_init_loadavg();
    std::string text = read_file(VELMORA_FIXTURES "/proc/host/proc/loadavg");
    EXPECT_DOUBLE_EQ(eval_number("loadavg(1)"), std::stod(text));
    EXPECT_GE(eval_number("loadavg(3)"), 0);
    plugin_exit_loadavg();
    sysroot_set(nullptr);
}

TEST_F(LoadAvg, IndexSelectsAverage)
{
    root.write("/proc/loadavg", "0.50 1.25 2.75 1/100 1234\n");
    MessageCapture messages;
    // The index is truncated, so 2.9 selects the second average, 1.25. 0 and 4 lie outside 1 to 3
    // and give empty text plus one message each, in call order.
    struct Case {
        const char *expr;
        const char *text;
    } cases[] = {
        {"loadavg(1)", "0.5"},
        {"loadavg(2)", "1.25"},
        {"loadavg(2.9)", "1.25"},
        {"loadavg(3)", "2.75"},
        {"loadavg(0)", ""},
        {"loadavg(4)", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(eval_text(c.expr), c.text) << c.expr;
    EXPECT_EQ(messages.texts(),
              (std::vector<std::string>{"loadavg(0): index out of range!", "loadavg(4): index out of range!"}));
}

TEST_F(LoadAvg, CacheWindowIsTenMilliseconds)
{
    root.write("/proc/loadavg", "1.00 1.00 1.00 1/1 1\n");
    EXPECT_EQ(eval_number("loadavg(1)"), 1);
    root.write("/proc/loadavg", "2.00 2.00 2.00 1/1 1\n");
    clock.advance(10);
    EXPECT_EQ(eval_number("loadavg(1)"), 1);
    // At an age of 10 ms the old value was still served; one more millisecond makes the call read
    // the file again.
    clock.advance(1);
    EXPECT_EQ(eval_number("loadavg(1)"), 2);
}

TEST_F(LoadAvg, UnreadableFileFails)
{
    MessageCapture messages;
    root.write("/proc/loadavg", "garbage\n");
    EXPECT_EQ(eval_text("loadavg(1)"), "");
    root.write("/proc/loadavg", "");
    EXPECT_EQ(eval_text("loadavg(1)"), "");
    root.write("/proc/loadavg", "3.00 2.00 1.00 1/1 1\n");
    EXPECT_EQ(eval_number("loadavg(1)"), 3) << "a failed parse reads again";
    EXPECT_EQ(messages.texts(), (std::vector<std::string>{"getloadavg() failed!", "getloadavg() failed!"}));
}

TEST_F(LoadAvg, MissingFileIsNotOpenedAgain)
{
    MessageCapture messages;
    EXPECT_EQ(eval_text("loadavg(1)"), "");
    // The file exists now, yet the call still fails: a failed open is remembered, unlike a failed
    // parse.
    root.write("/proc/loadavg", "3.00 2.00 1.00 1/1 1\n");
    EXPECT_EQ(eval_text("loadavg(1)"), "");
    EXPECT_EQ(messages.texts(), (std::vector<std::string>{"getloadavg() failed!", "getloadavg() failed!"}));
}

}  // namespace
