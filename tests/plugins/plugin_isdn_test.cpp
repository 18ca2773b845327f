/*
 * Evaluates isdn::info and isdn::cps expressions and compares the results and the logged messages.
 * The status words come from a /dev/isdninfo file written under a SysrootDir, the rates from
 * counter records handed straight to isdn_store_cps. The tests move time with clock.advance, so
 * the table's age and the spacing of the records are exact.
 */
#include "plugins/plugin_isdn.h"

#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "core/sysroot.h"
#include "expr/evaluator.h"
#include "support/messages.h"
#include "support/plugin_env.h"

namespace {

struct Isdn : PluginTest<plugin_init_isdn, plugin_exit_isdn> {};

TEST_F(Isdn, StatusWords)
{
    SysrootDir root;
    root.write("/dev/isdninfo", "idmap:\tx y z\n"
                                "chmap:\t0 1  2\n"
                                "no colon here\n"
                                "phone:\t\t+49123\t-\n"
                                "usage:\t0\t0\t1");
    MessageCapture messages;
    EXPECT_EQ(eval_text("isdn::info('idmap', 0)"), "x");
    clock.advance(1);  // from here the table is fresh for 10 ms
    struct Case {
        const char *name;
        double index;
        const char *word;
    } cases[] = {
        {"idmap", 0, "x"},
        {"idmap", 1, "y"},
        {"idmap", 2, "z"},
        {"idmap", 3, ""},
        {"idmap", 1.9, "y"},
        {"chmap", 2, "2"},
        {"phone", 0, "+49123"},
        {"phone", 1, "-"},
        {"usage", 2, "1"},  // the last word ends at the file's end
        {"no colon here", 0, ""},
        {"drmap", 0, ""},
    };
    // std::to_string turns 1.9 into 1.900000; the expected y shows that the fraction is dropped,
    // which leaves word 1.
    for (const Case &c : cases)
        EXPECT_EQ(eval_text(std::string("isdn::info('") + c.name + "', " + std::to_string(c.index) + ")"), c.word)
            << c.name << " " << c.index;
    // One message covers all the lookups above, and it quotes the line together with its newline.
    EXPECT_EQ(messages.texts(), std::vector<std::string>{"Huh? no colon found in <no colon here\n>"});

    // The new content is still unseen after 9 ms and shows up at 10 ms.
    root.write("/dev/isdninfo", "idmap:\ta b c\n");
    clock.advance(9);
    EXPECT_EQ(eval_text("isdn::info('idmap', 0)"), "x");
    clock.advance(1);
    EXPECT_EQ(eval_text("isdn::info('idmap', 0)"), "a");
}

TEST_F(Isdn, NoDevice)
{
    if (access("/dev/isdninfo", F_OK) == 0)
        GTEST_SKIP() << "this host has ISDN";
    MessageCapture messages;
    EXPECT_EQ(eval_text("isdn::info('idmap', 0)"), "");
    EXPECT_EQ(eval_expr("isdn::cps('i', 1000)").type, R_STRING);
    EXPECT_EQ(eval_text("isdn::cps('i', 1000)"), "");
    // The info call and the first cps call each log a failed open; the second cps call adds
    // nothing.
    const std::string text = "open(/dev/isdninfo) failed: No such file or directory";
    EXPECT_EQ(messages.texts(), (std::vector<std::string>{text, text})) << "the counters are not tried again";
}

TEST_F(Isdn, CountersOfADeviceThatRefusesTheRequest)
{
    SysrootDir root;
    // A regular file can be opened but does not support the ioctl, hence ENOTTY.
    root.write("/dev/isdninfo", "");
    MessageCapture messages;
    EXPECT_EQ(eval_text("isdn::cps('i', 1000)"), "");
    EXPECT_EQ(eval_text("isdn::cps('o', 1000)"), "");
    EXPECT_EQ(messages.texts(),
              std::vector<std::string>{"ioctl(IIOCGETCPS) failed: Inappropriate ioctl for device"});
}

TEST_F(Isdn, RatesFromCounterRecords)
{
    ISDN_CPS_PAIR counters[ISDN_MAX_CHANNELS] = {};
    counters[0] = {1000, 100};
    counters[5] = {500, 0};
    counters[63] = {0, 4000000000ul};
    isdn_store_cps(counters);
    clock.advance(1000);
    counters[0] = {2500, 100};
    counters[5] = {1000, 0};
    counters[63] = {0, 4000000300ul};
    isdn_store_cps(counters);
    clock.advance(5);
    struct Case {
        const char *key;
        double rate;
    } cases[] = {
        {"i", 2000},
        {"i0", 1500},
        {"i5", 500},
        {"i1", 0},
        {"o", 300},
        {"o63", 300},
        {"x", 0},
    };
    // A rate is the difference of the two records over the 1000 ms between them: i0 gives 2500 -
    // 1000 = 1500, and i adds the 500 of channel 5.
    for (const Case &c : cases)
        EXPECT_EQ(eval_number(std::string("isdn::cps('") + c.key + "', 500)"), c.rate) << c.key;
    // A delay of 0 yields the summed counters, 100 + 4000000300.
    EXPECT_EQ(eval_number("isdn::cps('o', 0)"), 4000000400.0) << "the sum does not wrap at 32 bits";
}

}  // namespace
