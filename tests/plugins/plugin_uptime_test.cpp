/*
 * Checks that uptime() returns the first number of /proc/uptime, or formats it when given a format
 * string, and tests the formatter struptime() directly as well. Most tests write the file and move
 * the clock themselves, so caching and failures are played out without waiting.
 */
#include "plugins/plugin_uptime.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/sysroot.h"
#include "expr/evaluator.h"
#include "support/messages.h"
#include "support/plugin_env.h"

namespace {

struct Uptime : PluginTest<plugin_init_uptime, plugin_exit_uptime> {};

// Uses no fixture because the sysroot is a captured tree here, so init, exit and the sysroot reset
// are done by hand.
TEST(UptimeHost, ReadsThisMachinesCapture)
{
    sysroot_set(VELMORA_FIXTURES "/proc/host");
    plugin_init_uptime();
    std::string text = read_file(VELMORA_FIXTURES "/proc/host/proc/uptime");
    EXPECT_DOUBLE_EQ(eval_number("uptime()"), std::stod(text));
    plugin_exit_uptime();
    sysroot_set(nullptr);
}

TEST_F(Uptime, FormatsWithEscapes)
{
    // 90061 is 86400 + 3600 + 60 + 1. Capitals give the remainder within the next larger unit, so
    // %H is 01, while small letters give totals, so %h is 25 and %m is 1501. Unknown escapes and a
    // lone % at the end are copied.
    root.write("/proc/uptime", "90061.75 12345.00\n");
    EXPECT_DOUBLE_EQ(eval_number("uptime()"), 90061.75);
    struct Case {
        const char *format;
        const char *text;
    } cases[] = {
        {"%d days %H:%M:%S", "1 days 01:01:01"},
        {"%h", "25"},
        {"%m", "1501"},
        {"%s", "90061"},
        {"%%", "%"},
        {"%x", "%x"},
        {"up %", "up %"},
        {"", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(eval_text(std::string("uptime('") + c.format + "')"), c.text) << c.format;
}

TEST(Struptime, CutsAt255Characters)
{
    std::string format(300, 'a');
    EXPECT_EQ(struptime(5, format.c_str()), std::string(255, 'a'));
    // cut inside a number
    std::string nearly(253, 'b');
    // The 253 letters leave room for just two of the five digits of 12345.
    EXPECT_EQ(struptime(12345, (nearly + "%s").c_str()), nearly + "12");
    EXPECT_EQ(struptime(59, "%S %M %H"), std::string("59 00 00"));
    EXPECT_EQ(struptime(4294967295u, "%s %d"), std::string("4294967295 49710"));
}

TEST_F(Uptime, CacheWindowIsOneHundredMilliseconds)
{
    root.write("/proc/uptime", "100.00 1.00\n");
    EXPECT_EQ(eval_number("uptime()"), 100);
    root.write("/proc/uptime", "200.00 1.00\n");
    // The readings at 50 and 150 ms fall on either side of the window; its exact edge is not
    // checked.
    clock.advance(50);
    EXPECT_EQ(eval_number("uptime()"), 100) << "50 ms later: cached";
    clock.advance(100);
    EXPECT_EQ(eval_number("uptime()"), 200) << "150 ms later: read";
}

TEST_F(Uptime, Failures)
{
    MessageCapture messages;
    EXPECT_EQ(eval_text("uptime('a', 'b')"), "");
    EXPECT_EQ(eval_text("uptime()"), "");
    root.write("/proc/uptime", "100.00 1.00\n");
    EXPECT_EQ(eval_text("uptime()"), "") << "a file that failed to open is not opened again";
    EXPECT_EQ(messages.texts(), (std::vector<std::string>{"uptime(): wrong number of parameters",
                                                          "parse(/proc/uptime) failed!", "parse(/proc/uptime) failed!"}));
}

TEST_F(Uptime, GarbageFails)
{
    MessageCapture messages;
    // The file exists this time but holds no number, and the message is the same as for a failed
    // open.
    root.write("/proc/uptime", "x\n");
    EXPECT_EQ(eval_text("uptime('%s')"), "");
    EXPECT_EQ(messages.texts(), (std::vector<std::string>{"parse(/proc/uptime) failed!"}));
}

}  // namespace
