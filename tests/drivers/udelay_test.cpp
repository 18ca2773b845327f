/*
 * Checks the short delays and the configured timing values of the display drivers. The delay tests
 * read clock_now() around ndelay(), first on the real clock, where a wait can only be bounded,
 * then on a fake one, where it must be exact to the microsecond. The timing tests load a small
 * Display LCD section through ConfigFile and compare both the number timing() returns and the
 * message it leaves in MessageCapture. ConfigFile and MessageCapture therefore have to be in place
 * before timing() is called.
 */
#include "drivers/udelay.h"

#include <gtest/gtest.h>
#include <time.h>

#include "core/clock.h"
#include "support/config_file.h"
#include "support/messages.h"

static long long now_us()
{
    struct timeval tv;
    clock_now(&tv);
    return (long long)tv.tv_sec * 1000000 + tv.tv_usec;
}

TEST(Udelay, WaitsAtLeastTheRoundedUpMicrosecondsOnTheRealClock)
{
    struct {
        unsigned long ns;
        long long min_us;
    } cases[] = {{0, 0}, {1, 1}, {999, 1}, {1000, 1}, {1500, 2}, {20000, 20}, {250000, 250}};
    // Any started microsecond counts in full: 1 and 999 ns both need 1 us, 1500 ns needs 2. The
    // upper bound leaves 100 ms for a busy machine.
    for (const auto &c : cases) {
        long long t0 = now_us();
        ndelay(c.ns);
        long long waited = now_us() - t0;
        EXPECT_GE(waited, c.min_us) << c.ns << " ns";
        EXPECT_LT(waited, c.min_us + 100000) << c.ns << " ns";
    }
}

TEST(Udelay, UnderAFakeClockMovesItByExactlyTheWait)
{
    struct timeval start = {1000, 999990};  // 10 us before a second boundary
    clock_fake(&start);
    ndelay(20000);
    struct timeval tv;
    clock_now(&tv);
    // 999990 us plus 20 us passes the second: 1000.999990 becomes 1001.000010.
    EXPECT_EQ(tv.tv_sec, 1001);
    EXPECT_EQ(tv.tv_usec, 10);
    ndelay(1);
    ndelay(0);
    ndelay(1500);
    clock_now(&tv);
    // 1 ns adds 1 us, 0 ns adds nothing and 1500 ns adds 2 us, so 10 becomes 13.
    EXPECT_EQ(tv.tv_usec, 13);
    clock_fake(nullptr);
}

TEST(Udelay, InitNamesTheClockAndItsResolutionInOneInformationLine)
{
    MessageCapture mc;
    udelay_init();
    struct timespec res;
    ASSERT_EQ(clock_getres(CLOCK_MONOTONIC, &res), 0);
    std::vector<std::string> want = {"udelay: delays use CLOCK_MONOTONIC, resolution " +
                                     std::to_string(res.tv_sec * 1000000000L + res.tv_nsec) + " ns"};
    EXPECT_EQ(mc.texts(), want);
    EXPECT_EQ(mc.texts(0).size(), 0u);
}

TEST(Timing, ValuesFuzzAndTheirMessages)
{
    struct {
        const char *config;
        unsigned long result;
        const char *msg;
    } cases[] = {
        {"", 80, "HD44780: timing:   EXEC =    80 us (default)"},
        {"EXEC 100\n", 100, "HD44780: timing:   EXEC =   100 us (default 80 us)"},
        {"fuzz 150\n", 120, "HD44780: timing:   EXEC =   120 us (default 80 us, fuzz 150)"},
        {"fuzz 200\nEXEC 40\n", 80, "HD44780: timing:   EXEC =    80 us (default)"},
        {"EXEC 0\n", 0, "HD44780: timing:   EXEC =     0 us (default 80 us)"},
        {"EXEC 1 2\n", 80, "HD44780: timing:   EXEC =    80 us (default)"},
    };
    // fuzz is a percentage applied to default and configured values alike: 80 * 150 / 100 = 120,
    // and 40 * 200 / 100 = 80. The message compares the final value, so that second 80 reads as
    // the plain default. A malformed value such as "1 2" falls back to the default.
    for (const auto &c : cases) {
        ConfigFile cf(std::string("Display LCD {\nTiming {\n") + c.config + "}\n}\n");
        ASSERT_EQ(cf.status(), 0) << c.config;
        MessageCapture mc;
        EXPECT_EQ(timing("HD44780", "Display:LCD", "EXEC", 80, "us"), c.result) << c.config;
        EXPECT_TRUE(mc.has(c.msg)) << c.config << " got: " << (mc.texts().empty() ? "" : mc.texts().back());
    }
}

TEST(Timing, FuzzBelowOneIsReportedAndTakenAsOne)
{
    ConfigFile cf("Display LCD {\nTiming {\nfuzz 0\n}\n}\n");
    ASSERT_EQ(cf.status(), 0);
    MessageCapture mc;
    // 2250 * 1 / 100 is 22.5, cut to 22.
    EXPECT_EQ(timing("HD44780", "Display:LCD", "CLEAR", 2250, "us"), 22u);
    EXPECT_TRUE(mc.has("HD44780: timing:  CLEAR =    22 us (default 2250 us, fuzz 1)"));
    EXPECT_EQ(mc.texts(0).size(), 1u);
}

TEST(Timing, HugeSettingsSaturateInsteadOfWrapping)
{
    ConfigFile cf("Display LCD {\nTiming {\nfuzz 1000\nPOWER 2000000000\n}\n}\n");
    ASSERT_EQ(cf.status(), 0);
    // 2000000000 * 1000 / 100 would be 20000000000; the result stops at 2^31 - 1.
    EXPECT_EQ(timing("HD44780", "Display:LCD", "POWER", 500, "ms"), 2147483647ul);
}
