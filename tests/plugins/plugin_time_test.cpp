/*
 * Checks time() against the C library clock and strftime() against fixed and current times. The
 * time zone is forced to UTC for the formatting test and released at its end.
 */
#include "plugins/plugin_time.h"

#include <time.h>

#include <gtest/gtest.h>

#include "expr/evaluator.h"
#include "support/plugin_env.h"

namespace {

struct PluginTime : PluginTest<plugin_init_time, plugin_exit_time> {};

TEST_F(PluginTime, TimeIsTheCalendarTime)
{
    // Reading the clock on both sides brackets the result, whatever second the evaluation falls
    // in.
    double before = (double)time(nullptr);
    double t = eval_number("time()");
    double after = (double)time(nullptr);
    EXPECT_GE(t, before);
    EXPECT_LE(t, after);
}

TEST_F(PluginTime, StrftimeInLocalTime)
{
    setenv("TZ", "UTC", 1);
    tzset();
    // 86400 * 365 seconds reach 1971-01-01, and 3661 more add one hour, one minute and one second;
    // the .9 is dropped.
    EXPECT_EQ(eval_text("strftime('%Y-%m-%d %H:%M:%S', 86400 * 365 + 3661.9)"), "1971-01-01 01:01:01");
    EXPECT_EQ(eval_text("strftime('', 0)"), "");
    EXPECT_EQ(eval_text("strftime('%Y', 10^300)"), "");

    time_t now = time(nullptr);
    struct tm tm;
    localtime_r(&now, &tm);
    char expect[16];
    strftime(expect, sizeof(expect), "%H:%M", &tm);
    std::string got = eval_text("strftime('%H:%M', time())");
    // Across a minute boundary the two readings may differ by one minute.
    if (got != expect) {
        now = time(nullptr);
        localtime_r(&now, &tm);
        strftime(expect, sizeof(expect), "%H:%M", &tm);
    }
    EXPECT_EQ(got, expect);
    unsetenv("TZ");
    tzset();
}

}  // namespace
