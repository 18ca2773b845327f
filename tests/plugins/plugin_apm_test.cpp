/*
 * Feeds one-line texts in the place of /proc/apm to the apm() function and checks the word
 * returned for a key. The tests write the file under the fixture's root, evaluate an expression
 * and move the fixture's clock by hand. Text once read is served until it is more than 10 ms old.
 */
#include "plugins/plugin_apm.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "expr/evaluator.h"
#include "support/messages.h"
#include "support/plugin_env.h"

namespace {

struct Apm : PluginTest<plugin_init_apm, plugin_exit_apm> {};

TEST_F(Apm, NineFields)
{
    root.write("/proc/apm", "1.16 1.2 0x03 0x01 0x00 0x01 99% 1792 min\n");
    struct Case {
        const char *key;
        const char *value;
    } cases[] = {
        {"driver_version", "1.16"},
        {"bios_version", "1.2"},
        {"bios_flags", "0x03"},
        {"line_status", "0x01"},
        {"battery_status", "0x00"},
        {"battery_flag", "0x01"},
        {"battery_percent", "99%"},
        {"battery_remaining", "1792"},
        {"time_units", "min"},
        {"LINE_STATUS", "0x01"},
        {"voltage", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(eval_text(std::string("apm('") + c.key + "')"), c.value) << c.key;
}

TEST_F(Apm, ShortTextAndCacheWindow)
{
    // The doubled blank counts as one separator, so the second word is still 1.2. The blank before
    // the newline leaves an empty third field.
    root.write("/proc/apm", "1.16  1.2 \n");
    EXPECT_EQ(eval_text("apm('bios_version')"), "1.2");
    EXPECT_EQ(eval_text("apm('bios_flags')"), "") << "an empty field at the newline";
    EXPECT_EQ(eval_text("apm('line_status')"), "");
    root.write("/proc/apm", "2.0 3.0 0x01 0x00 0x00 0x01 50% 10 min\n");
    clock.advance(10);
    EXPECT_EQ(eval_text("apm('driver_version')"), "1.16") << "10 ms: cached";
    clock.advance(1);
    EXPECT_EQ(eval_text("apm('driver_version')"), "2.0");
    EXPECT_EQ(eval_text("apm('time_units')"), "min");
}

TEST_F(Apm, MissingFileIsGivenUp)
{
    MessageCapture messages;
    EXPECT_EQ(eval_text("apm('battery_percent')"), "");
    // The file appears too late: the second evaluation goes to lseek on the bad descriptor instead
    // of opening again, hence the two different messages.
    root.write("/proc/apm", "1.16 1.2 0x03 0x01 0x00 0x01 99% 1792 min\n");
    EXPECT_EQ(eval_text("apm('battery_percent')"), "");
    EXPECT_EQ(messages.texts(), (std::vector<std::string>{"open(/proc/apm) failed: No such file or directory",
                                                          "lseek(/proc/apm) failed: Bad file descriptor"}));
}

}  // namespace
