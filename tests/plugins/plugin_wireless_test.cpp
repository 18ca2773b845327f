/*
 * Checks the wifi:: functions without needing a wireless card. Failures are produced by asking
 * interfaces that lack wireless extensions; successes come from records the tests put straight
 * into the plugin with the wireless_store functions. An evaluation soon after a store is answered
 * from the record, while one past the window asks the interface, so the fake clock decides which
 * path runs.
 */
#include "plugins/plugin_wireless.h"

#include <cstring>
#include <string>
#include <vector>

#include <linux/wireless.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include "expr/evaluator.h"
#include "support/messages.h"
#include "support/plugin_env.h"

namespace {

// Names as they follow wifi:: in an expression; the failure test runs each of them on every
// interface name it tries.
const char *const functions[] = {"level", "noise", "quality", "protocol", "frequency",
                                 "bitrate", "essid", "op_mode", "sensitivity", "sec_mode"};

struct Wireless : PluginTest<plugin_init_wireless, plugin_exit_wireless> {
    // For example, wifi("essid", "lo") evaluates wifi::essid('lo').
    static std::string wifi(const std::string &function, const std::string &ifname = "wlan9")
    {
        return eval_text("wifi::" + function + "('" + ifname + "')");
    }
};

TEST_F(Wireless, WiredInterfaceIsNotWireless)
{
    // The 40 letters exceed the kernel's 16-byte interface name field, yet the message must still
    // show the name whole.
    for (const std::string &ifname : std::vector<std::string>{"lo", "no-such-if", std::string(40, 'w')}) {
        for (const char *function : functions) {
            MessageCapture messages;
            EXPECT_EQ(wifi(function, ifname), "") << function;
            EXPECT_EQ(messages.texts(), std::vector<std::string>{"plugin_wireless: " + ifname +
                                                                 " isn't a wirelesss interface !"})
                << function;
            EXPECT_EQ(messages.all()[0].level, 2);
        }
    }
    // nothing is kept for a failed query: the next evaluation asks again
    MessageCapture messages;
    clock.advance(1);
    EXPECT_EQ(wifi("essid", "lo"), "");
    EXPECT_EQ(messages.texts().size(), 1u);
}

TEST_F(Wireless, StatisticsRecords)
{
    // A level or noise above its maximum is taken as dBm by subtracting 256: 200 - 256 = -56 and
    // 161 - 256 = -95. One at or below the maximum is shown as value/maximum, as in 60/100.
    struct Case {
        unsigned char qual, level, noise;
        unsigned char max_qual, max_level, max_noise;
        const char *level_text, *noise_text, *quality_text;
    } cases[] = {
        {70, 200, 161, 100, 100, 0, "-56", "-95", "70/100"},  // above the maximum: dBm
        {70, 60, 5, 100, 100, 20, "60/100", "5/20", "70/100"},
        {0, 100, 0, 0, 100, 0, "100/100", "0/0", "0/0"},  // at the maximum: relative
        {10, 255, 1, 94, 0, 0, "-1", "-255", "10/94"},    // a zeroed range: every level is dBm
    };
    int n = 0;
    for (const Case &c : cases) {
        // A new interface name per row keeps one row's record from answering for another.
        std::string ifname = "wlan" + std::to_string(n++);
        struct iw_statistics stats;
        struct iw_range range;
        memset(&stats, 0, sizeof(stats));
        memset(&range, 0, sizeof(range));
        stats.qual.qual = c.qual;
        stats.qual.level = c.level;
        stats.qual.noise = c.noise;
        range.max_qual.qual = c.max_qual;
        range.max_qual.level = c.max_level;
        range.max_qual.noise = c.max_noise;
        wireless_store_stats(ifname.c_str(), &stats, &range);
        clock.advance(1);
        EXPECT_EQ(wifi("level", ifname), c.level_text) << ifname;
        EXPECT_EQ(wifi("noise", ifname), c.noise_text) << ifname;
        EXPECT_EQ(wifi("quality", ifname), c.quality_text) << ifname;
    }
}

TEST_F(Wireless, OneStatisticsQueryServesAllThreeFor100ms)
{
    struct iw_statistics stats;
    struct iw_range range;
    // Zeroed fields make noise and quality read "0/0", which tells an answer from the record apart
    // from the empty text of a failure.
    memset(&stats, 0, sizeof(stats));
    memset(&range, 0, sizeof(range));
    stats.qual.level = 60;
    range.max_qual.level = 100;
    wireless_store_stats("wlan9", &stats, &range);
    MessageCapture messages;
    clock.advance(1);
    EXPECT_EQ(wifi("level"), "60/100");
    // This lands exactly 100 ms after the store, which is still inside the window.
    clock.advance(99);
    EXPECT_EQ(wifi("noise"), "0/0");
    EXPECT_EQ(wifi("quality"), "0/0");
    EXPECT_EQ(messages.texts(), std::vector<std::string>{});
    clock.advance(1);
    EXPECT_EQ(wifi("noise"), "") << "101 ms: asks the interface, which has no wireless extensions";
    EXPECT_EQ(messages.texts(), std::vector<std::string>{"plugin_wireless: wlan9 isn't a wirelesss interface !"});
}

TEST_F(Wireless, OtherRecords)
{
    struct iw_freq freq = {};
    // The value is m times ten to the power e: 2437 with 6 and 243700000 with 1 are the same
    // 2.437e+09, while 5180 with 0 stays 5180.
    freq.m = 2437;
    freq.e = 6;
    wireless_store_frequency("a", &freq);
    freq.m = 243700000;
    freq.e = 1;
    wireless_store_frequency("b", &freq);
    freq.m = 5180;
    freq.e = 0;
    wireless_store_frequency("c", &freq);
    struct iw_param rate = {};
    rate.value = 54000000;
    wireless_store_bitrate("a", &rate);
    rate.value = 1000000;
    wireless_store_bitrate("b", &rate);
    wireless_store_essid("a", "home network");
    wireless_store_mode("a", 2);
    wireless_store_mode("b", 9);
    wireless_store_mode("c", 6);
    wireless_store_mode("d", 7);
    // Both flags together must read as restricted.
    wireless_store_encode("a", IW_ENCODE_RESTRICTED | IW_ENCODE_OPEN);
    wireless_store_encode("b", IW_ENCODE_OPEN);
    wireless_store_encode("c", IW_ENCODE_RESTRICTED);
    wireless_store_encode("c", 0);  // neither: the value before stays
    struct iw_range range;
    memset(&range, 0, sizeof(range));
    range.sensitivity = 3;
    // A negative sensitivity is shown in dBm, a positive one against the value from the range, as
    // in 1/3, and with a null range just the number remains.
    wireless_store_sens("a", -80, &range);
    wireless_store_sens("b", 1, &range);
    wireless_store_sens("c", 2, nullptr);
    clock.advance(50);

    struct Case {
        const char *function, *ifname, *value;
    } cases[] = {
        {"frequency", "a", "2.437e+09"},
        {"frequency", "b", "2.437e+09"},
        {"frequency", "c", "5180"},
        {"bitrate", "a", "5.4e+07"},
        {"bitrate", "b", "1e+06"},
        {"essid", "a", "home network"},
        {"op_mode", "a", "Managed"},
        {"op_mode", "b", "n/a"},
        {"op_mode", "c", "Monitor"},
        {"op_mode", "d", "n/a"},
        {"sec_mode", "a", "restricted"},
        {"sec_mode", "b", "open"},
        {"sec_mode", "c", "restricted"},
        {"sensitivity", "a", "-80 dBm"},
        {"sensitivity", "b", "1/3"},
        {"sensitivity", "c", "2"},
    };
    MessageCapture messages;
    for (const Case &c : cases)
        EXPECT_EQ(wifi(c.function, c.ifname), c.value) << c.function << " " << c.ifname;
    // Silence here means the values came from the records, since a failed query would have left a
    // message.
    EXPECT_EQ(messages.texts(), std::vector<std::string>{});
}

}  // namespace
