/*
 * Pins down what qprintf stores and returns. The result is the number of characters stored without
 * the terminator, also when the text was cut, so it stays below the buffer size.
 */
#include "core/qprintf.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>

TEST(Qprintf, Conversions)
{
    char buf[64];
    EXPECT_EQ(qprintf(buf, sizeof buf, "%d", -5), 2);
    EXPECT_STREQ(buf, "-5");

    EXPECT_EQ(qprintf(buf, sizeof buf, "%x", 255u), 2);
    EXPECT_STREQ(buf, "ff");
    EXPECT_EQ(qprintf(buf, sizeof buf, "%u", 0u), 1);
    EXPECT_STREQ(buf, "0");
    // The smallest int is written as a difference because 2147483648 does not fit an int. The
    // length is 11 + 1 + 10 = 22.
    EXPECT_EQ(qprintf(buf, sizeof buf, "%d|%d", -2147483647 - 1, 2147483647), 22);
    EXPECT_STREQ(buf, "-2147483648|2147483647");
    EXPECT_EQ(qprintf(buf, sizeof buf, "%u %x", 4294967295u, 4294967295u), 19);
    EXPECT_STREQ(buf, "4294967295 ffffffff");
    EXPECT_EQ(qprintf(buf, sizeof buf, "a%sb", "xyz"), 5);
    EXPECT_STREQ(buf, "axyzb");
}

TEST(Qprintf, UnknownConversionsStoreThePercent)
{
    char buf[64];
    EXPECT_EQ(qprintf(buf, sizeof buf, "%c"), 2);
    EXPECT_STREQ(buf, "%c");
    EXPECT_EQ(qprintf(buf, sizeof buf, "50%"), 3);
    EXPECT_STREQ(buf, "50%");
    EXPECT_EQ(qprintf(buf, sizeof buf, "%%"), 2);
    EXPECT_STREQ(buf, "%%");
    // The first percent is stored as it is, and the second then starts a normal %d that takes the
    // 7.
    EXPECT_EQ(qprintf(buf, sizeof buf, "%%d", 7), 2);
    EXPECT_STREQ(buf, "%7");
    EXPECT_EQ(qprintf(buf, sizeof buf, "%5d", 7), 3);
    EXPECT_STREQ(buf, "%5d");
}

TEST(Qprintf, CutsAtTheBuffer)
{
    char buf[32];
    memset(buf, '#', sizeof buf);
    std::string name(40, 'n');
    // Of 31 usable bytes "Display:" takes 8, which leaves 23 for the name.
    EXPECT_EQ(qprintf(buf, sizeof buf, "Display:%s", name.c_str()), 31);
    EXPECT_EQ(std::string(buf), "Display:" + std::string(23, 'n'));

    char small[4];
    memset(small, '#', sizeof small);
    EXPECT_EQ(qprintf(small, sizeof small, "%d", -12345), 3);
    EXPECT_STREQ(small, "-12");
    EXPECT_EQ(qprintf(small, sizeof small, "abc"), 3);
    EXPECT_STREQ(small, "abc");
    // Two literal characters leave room for one digit, and the leading digit of abc is the one
    // kept.
    EXPECT_EQ(qprintf(small, sizeof small, "ab%x", 0xabcu), 3);
    EXPECT_STREQ(small, "aba");

    // the guard byte after a 2-byte buffer stays untouched
    char two[3] = {'#', '#', '#'};
    EXPECT_EQ(qprintf(two, 2, "hello"), 1);
    EXPECT_EQ(two[0], 'h');
    EXPECT_EQ(two[1], '\0');
    EXPECT_EQ(two[2], '#');
}
