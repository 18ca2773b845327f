#include "hash/hash.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/clock.h"
#include "support/messages.h"

namespace {

struct HashTest : ::testing::Test {
    HASH h;
    void SetUp() override
    {
        struct timeval start = {1000, 0};
        clock_fake(&start);
        hash_create(&h);
    }
    void TearDown() override
    {
        hash_destroy(&h);
        clock_fake(nullptr);
    }
    std::string get(const char *key, const char *column = nullptr)
    {
        const char *v = hash_get(&h, key, column);
        return v ? v : "<null>";
    }
};

TEST_F(HashTest, ColumnsSelectFields)
{
    hash_set_column(&h, 1, "bytes");
    hash_set_column(&h, 5, "far");
    hash_set_column(&h, 0, "name");
    hash_put(&h, "eth0", "eth0   123 456");
    hash_put(&h, "lead", "   7 8");

    EXPECT_EQ(get("eth0", "bytes"), "123");
    EXPECT_EQ(get("eth0", "BYTES"), "123");  // column names are case-insensitive
    EXPECT_EQ(get("eth0", "far"), "");
    EXPECT_EQ(get("eth0", "missing"), "eth0   123 456");
    EXPECT_EQ(get("eth0", ""), "eth0   123 456");
    EXPECT_EQ(get("eth0"), "eth0   123 456");
    EXPECT_EQ(get("lead", "name"), "7");
    EXPECT_EQ(get("nokey"), "<null>");
    EXPECT_DOUBLE_EQ(hash_get_delta(&h, "eth0", "bytes", 0), 123.0);
}

TEST_F(HashTest, DelimiterAndLongFieldCut)
{
    hash_set_delimiter(&h, ":");
    hash_set_column(&h, 1, "b");
    hash_put(&h, "k", "a b:c d");
    EXPECT_EQ(get("k", "b"), "c d");

    std::string big(300, 'x');
    hash_put(&h, "big", (":" + big).c_str());
    EXPECT_EQ(get("big", "b"), "");
    hash_set_column(&h, 0, "a");
    EXPECT_EQ(get("big", "a"), std::string(255, 'x'));
}

TEST_F(HashTest, DuplicateColumnNamesAreKept)
{
    hash_set_column(&h, 2, "x");
    hash_set_column(&h, 1, "X");
    EXPECT_EQ(h.nColumns, 2);
    hash_set_column(nullptr, 1, "ignored");
    hash_put(&h, "k", "a b c");
    std::string v = get("k", "x");
    EXPECT_TRUE(v == "b" || v == "c") << v;
}

TEST_F(HashTest, ReadersFindKeysCaseInsensitively)
{
    hash_put(&h, "Eth0", "1");
    EXPECT_EQ(get("eth0"), "1");
    EXPECT_EQ(h.sorted, 1);
    // A store into the sorted table finds the same item.
    hash_put(&h, "ETH0", "2");
    EXPECT_EQ(h.nItems, 1);
    EXPECT_EQ(get("eth0"), "2");
    // A new key unsorts; an exact-case store then still finds its item.
    hash_put(&h, "lo", "3");
    EXPECT_EQ(h.sorted, 0);
    hash_put(&h, "lo", "4");
    EXPECT_EQ(h.nItems, 2);
    EXPECT_EQ(get("LO"), "4");
}

TEST_F(HashTest, RateBetweenSamples)
{
    hash_put_delta(&h, "c", "100");
    EXPECT_DOUBLE_EQ(hash_get_delta(&h, "c", nullptr, 500), 0.0);  // one sample: no rate
    EXPECT_DOUBLE_EQ(hash_get_delta(&h, "c", nullptr, 0), 100.0);
    clock_advance(2000);
    hash_put_delta(&h, "c", "300");
    EXPECT_DOUBLE_EQ(hash_get_delta(&h, "c", nullptr, 500), 100.0);
    EXPECT_DOUBLE_EQ(hash_get_delta(&h, "c", nullptr, 5000), 100.0);
    EXPECT_DOUBLE_EQ(hash_get_delta(&h, "c", nullptr, 0), 300.0);
    clock_advance(1000);
    hash_put_delta(&h, "c", "250");  // counter reset
    EXPECT_DOUBLE_EQ(hash_get_delta(&h, "c", nullptr, 500), 0.0);
    EXPECT_DOUBLE_EQ(hash_get_delta(&h, "missing", nullptr, 500), 0.0);
}

TEST_F(HashTest, DelayPicksWindow)
{
    // Samples every 100 ms with value = 10 * ms since start.
    for (int i = 0; i <= 10; i++) {
        hash_put_delta(&h, "c", std::to_string(i * 1000).c_str());
        if (i < 10)
            clock_advance(100);
    }
    // Newest 10000 at 1000 ms; more than 250 ms older is the sample at 700 ms (7000).
    EXPECT_DOUBLE_EQ(hash_get_delta(&h, "c", nullptr, 250), 3000.0 / 0.3);
    // Exactly 300 ms older is not strictly earlier: the one at 600 ms.
    EXPECT_DOUBLE_EQ(hash_get_delta(&h, "c", nullptr, 300), 4000.0 / 0.4);
}

TEST_F(HashTest, OnePutKeyHasNoRate)
{
    hash_put(&h, "k", "5");
    clock_advance(1000);
    hash_put(&h, "k", "50");
    EXPECT_DOUBLE_EQ(hash_get_delta(&h, "k", nullptr, 100), 0.0);
    EXPECT_EQ(h.Items[0].nSlot, 1);
    // A later delta store enlarges the ring and keeps the old sample as the older one.
    clock_advance(1000);
    hash_put_delta(&h, "k", "150");
    EXPECT_EQ(h.Items[0].nSlot, HASH_SLOTS);
    EXPECT_DOUBLE_EQ(hash_get_delta(&h, "k", nullptr, 100), 100.0);
}

TEST_F(HashTest, RingOf64)
{
    for (int i = 1; i <= 65; i++) {
        hash_put_delta(&h, "c", std::to_string(i).c_str());
        clock_advance(1000);
    }
    HASH_ITEM *item = &h.Items[0];
    EXPECT_EQ(item->nSlot, 64);
    // The first store went to slot 63, the 65th overwrote it.
    EXPECT_EQ(item->index, 63);
    EXPECT_STREQ(item->Slot[63].value, "65");
    EXPECT_STREQ(item->Slot[0].value, "64");
    // No sample old enough: the oldest kept (2, 63 s older) gives the rate.
    EXPECT_DOUBLE_EQ(hash_get_delta(&h, "c", nullptr, 1000000), 63.0 / 63.0);
}

// Keys stored for a rate keep their history only once a reader asks for one: a key read on
// every pass from its first store on gives exactly the rates of a 64-sample key.
TEST_F(HashTest, RateKeysKeepHistoryOnceARateIsAsked)
{
    struct timeval t = {2000, 0};
    const int delays[] = {0, 150, 250, 1000, 100000};
    for (int pass = 0; pass < 80; pass++) {
        std::string v = std::to_string(pass * pass) + " " + std::to_string(3 * pass);
        hash_put_delta_n(&h, "full", 4, v.c_str(), v.size(), &t);
        hash_put_rate_n(&h, "lazy", 4, v.c_str(), v.size(), &t);
        hash_put_rate_n(&h, "unread", 6, v.c_str(), v.size(), &t);
        for (int d : delays)
            ASSERT_EQ(hash_get_delta(&h, "lazy", nullptr, d), hash_get_delta(&h, "full", nullptr, d))
                << "pass " << pass << " delay " << d;
        ASSERT_EQ(get("unread"), v);
        t.tv_usec += 100000;
        if (t.tv_usec >= 1000000) {
            t.tv_usec -= 1000000;
            t.tv_sec++;
        }
    }
    HASH_ITEM *unread = nullptr;
    for (int i = 0; i < h.nItems; i++)
        if (strcmp(h.Items[i].key, "unread") == 0)
            unread = &h.Items[i];
    ASSERT_NE(unread, nullptr);
    EXPECT_EQ(unread->nSlot, 1) << "nobody asked it for a rate";
    EXPECT_EQ(hash_get_delta(&h, "unread", nullptr, 100), 0.0);  // first asked now: one sample
    hash_put_rate_n(&h, "unread", 6, "7000 1", 6, &t);
    EXPECT_EQ(unread->nSlot, HASH_SLOTS);
    EXPECT_DOUBLE_EQ(hash_get_delta(&h, "unread", nullptr, 100), (7000.0 - 79 * 79) / 0.1);
}

TEST_F(HashTest, AgeOnTheIntervalClock)
{
    EXPECT_EQ(hash_age(&h, nullptr), INT_MAX);  // never stored: old
    EXPECT_EQ(hash_age(&h, "k"), -1);
    hash_put(&h, "k", "1");
    clock_advance(1500);
    hash_put(&h, "other", "1");
    clock_advance_us(2999);
    EXPECT_EQ(hash_age(&h, nullptr), 2);
    EXPECT_EQ(hash_age(&h, "k"), 1502);
    EXPECT_EQ(hash_age(&h, "K"), 1502);
}

TEST_F(HashTest, RegexSums)
{
    hash_put(&h, "eth0", "10");
    hash_put(&h, "ETH1", "20");
    hash_put(&h, "lo", "300");
    EXPECT_DOUBLE_EQ(hash_get_regex(&h, "eth", nullptr, 0), 30.0);
    EXPECT_DOUBLE_EQ(hash_get_regex(&h, "^eth[1]$", nullptr, 0), 20.0);
    EXPECT_DOUBLE_EQ(hash_get_regex(&h, "nothing", nullptr, 0), 0.0);
    EXPECT_DOUBLE_EQ(hash_get_regex(&h, ".", nullptr, 0), 330.0);

    MessageCapture cap;
    EXPECT_DOUBLE_EQ(hash_get_regex(&h, "[eth", nullptr, 0), 0.0);
    // The system's text is cut to 31 characters.
    EXPECT_DOUBLE_EQ(hash_get_regex(&h, "\\{1\\}", nullptr, 0), 0.0);
    // a bad pattern is reported on every use, not only the first
    EXPECT_DOUBLE_EQ(hash_get_regex(&h, "[eth", nullptr, 0), 0.0);
    EXPECT_EQ(cap.texts(), (std::vector<std::string>{"error in regular expression: Unmatched [, [^, [:, [., or [=",
                                                     "error in regular expression: Invalid preceding regular expre",
                                                     "error in regular expression: Unmatched [, [^, [:, [., or [="}));
}

// Patterns are compiled once and their matches kept: new keys (which also move the sorted
// items), new values, other patterns in between and patterns beyond those kept all give
// the sums a fresh match would.
TEST_F(HashTest, RegexSumsFollowTheTable)
{
    hash_put(&h, "eth0", "10");
    hash_put(&h, "lo", "300");
    EXPECT_DOUBLE_EQ(hash_get_regex(&h, "eth", nullptr, 0), 10.0);
    EXPECT_DOUBLE_EQ(hash_get_regex(&h, "lo", nullptr, 0), 300.0);
    hash_put(&h, "eth1", "20");
    EXPECT_DOUBLE_EQ(hash_get_regex(&h, "eth", nullptr, 0), 30.0);
    hash_put(&h, "aeth", "1000");  // sorts before the others
    hash_put(&h, "eth0", "15");
    EXPECT_DOUBLE_EQ(hash_get_regex(&h, "eth", nullptr, 0), 1035.0);
    EXPECT_DOUBLE_EQ(hash_get_regex(&h, "^eth", nullptr, 0), 35.0);
    EXPECT_DOUBLE_EQ(hash_get_regex(&h, "lo", nullptr, 0), 300.0);

    // twenty patterns, twice round: those pushed out are compiled again
    char key[8], pattern[16];
    for (int i = 0; i < 20; i++) {
        snprintf(key, sizeof(key), "k%d", 100 + i);
        hash_put(&h, key, std::to_string(i).c_str());
    }
    for (int round = 0; round < 2; round++)
        for (int i = 0; i < 20; i++) {
            snprintf(pattern, sizeof(pattern), "^K%d$", 100 + i);
            EXPECT_DOUBLE_EQ(hash_get_regex(&h, pattern, nullptr, 0), i) << "round " << round << ", " << pattern;
        }
}

// A rate over the kept matches takes every sample stored since.
TEST_F(HashTest, RegexRatesOverKeptMatches)
{
    hash_put_delta(&h, "eth0", "eth0 100");
    hash_put_delta(&h, "eth1", "eth1 1000");
    hash_set_column(&h, 1, "bytes");
    EXPECT_DOUBLE_EQ(hash_get_regex(&h, "eth", "bytes", 500), 0.0);
    clock_advance(1000);
    hash_put_delta(&h, "eth0", "eth0 300");
    hash_put_delta(&h, "eth1", "eth1 1100");
    EXPECT_DOUBLE_EQ(hash_get_regex(&h, "eth", "bytes", 500), 300.0);
}

TEST_F(HashTest, BuffersGrowInSteps)
{
    hash_put(&h, "k", "123456789012345");  // 15 characters need 16 bytes, get 32
    EXPECT_EQ(h.Items[0].Slot[0].size, 32);
    char *buf = h.Items[0].Slot[0].value;
    hash_put(&h, "k", "1234567890123456789012345678901");  // 31 + 1 fits
    EXPECT_EQ(h.Items[0].Slot[0].size, 32);
    EXPECT_EQ(h.Items[0].Slot[0].value, buf);
    hash_put(&h, "k", "x");
    EXPECT_EQ(h.Items[0].Slot[0].value, buf);
    hash_put(&h, "k", "12345678901234567890123456789012");
    EXPECT_EQ(h.Items[0].Slot[0].size, 48);
}

TEST_F(HashTest, ManyKeysSortOnceAndStayFindable)
{
    for (int i = 999; i >= 0; i--)
        hash_put(&h, ("key" + std::to_string(i)).c_str(), std::to_string(i).c_str());
    EXPECT_EQ(get("KEY500"), "500");
    ASSERT_EQ(h.sorted, 1);
    HASH_ITEM *items = h.Items;
    // Stores of existing keys keep the table sorted and in place.
    for (int i = 0; i < 1000; i++)
        hash_put(&h, ("key" + std::to_string(i)).c_str(), "x");
    EXPECT_EQ(h.sorted, 1);
    EXPECT_EQ(h.Items, items);
    EXPECT_EQ(h.nItems, 1000);
    for (int i = 0; i < 1000; i += 97)
        EXPECT_EQ(get(("key" + std::to_string(i)).c_str()), "x");
}

// Plugins store and read in the same order on every pass; a changed order, new
// keys moving the sorted items, and keys equal but for case still find what the
// searches of the table find.
TEST_F(HashTest, RepeatedOrdersFindTheRightItems)
{
    const char *keys[] = {"cpu.user", "cpu.nice", "cpu0.user", "intr.sum", "ctxt", "cpu.idle"};
    for (int pass = 0; pass < 3; pass++)
        for (const char *k : keys)
            hash_put(&h, k, (std::string(k) + std::to_string(pass)).c_str());
    for (int i = 5; i >= 0; i--)
        EXPECT_EQ(get(keys[i]), std::string(keys[i]) + "2");
    hash_put(&h, "btime", "7");
    EXPECT_EQ(get("BTIME"), "7");  // the read sorts: every item moves
    for (const char *k : {"ctxt", "BTIME", "cpu.nice", "Cpu.User"})
        hash_put(&h, k, "z");
    EXPECT_EQ(get("btime"), "z");
    for (const char *k : keys)
        EXPECT_EQ(get(k), (strcmp(k, "ctxt") == 0 || strcmp(k, "cpu.nice") == 0 || strcmp(k, "cpu.user") == 0)
                              ? "z"
                              : std::string(k) + "2");
    EXPECT_EQ(h.nItems, 7);
}

TEST_F(HashTest, StoresWithLengthsTakeTheGivenBytesAndTime)
{
    // keys of 1 to 24 characters with values of 0 to 40, stored over several passes with
    // reads in between (the order stores and reads repeat is what later lookups expect)
    const std::string text = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJ";
    auto key_of = [&](size_t k) { return std::string("k").append(text, 0, k - 1); };
    struct timeval stamp = {999, 500000};
    for (int pass = 0; pass < 4; pass++) {
        for (size_t k = 1; k <= 24; k++) {
            std::string key = key_of(k).append("tail");
            size_t vlen = (k * 7 + (size_t)pass * 13) % 41;
            hash_put_delta_n(&h, key.data(), k, text.data() + pass, vlen, &stamp);
        }
        for (size_t k : {24, 3, 1}) {
            std::string key = key_of(k);
            EXPECT_EQ(get(key.c_str()), text.substr((size_t)pass, (k * 7 + (size_t)pass * 13) % 41)) << key;
        }
    }
    EXPECT_EQ(h.nItems, 24);
    for (size_t k = 1; k <= 24; k++) {
        std::string key = key_of(k);
        EXPECT_EQ(get(key.c_str()), text.substr(3, (k * 7 + 39) % 41)) << key;
    }
    // the given time, not the clock's (which stands at 1000 s), stamps the key and the table
    EXPECT_EQ(hash_age(&h, "k0"), 500);
    EXPECT_EQ(hash_age(&h, nullptr), 500);

    // a terminator inside the key's bytes ends it, as it ends a key given as text
    hash_put_n(&h, "ab\0cd", 5, "1", 1, &stamp);
    hash_put_n(&h, "ab\0xy", 5, "2", 1, &stamp);
    hash_put(&h, "ab", "3");
    EXPECT_EQ(h.nItems, 25);
    EXPECT_EQ(get("ab"), "3");
    EXPECT_EQ(hash_age(&h, "ab"), 0);  // hash_put reads the clock

    // a one-slot key widened to a ring keeps its short value, which moves with the slots
    hash_put(&h, "w", "abc");
    hash_put_delta(&h, "w", "defghijklmnopqrstu");
    HASH_ITEM *w = &h.Items[h.nItems - 1];
    ASSERT_EQ(w->nSlot, HASH_SLOTS);
    EXPECT_STREQ(w->Slot[0].value, "abc");
    EXPECT_EQ(w->Slot[0].value, w->Slot[0].small);
    EXPECT_EQ(get("w"), "defghijklmnopqrstu");
}

TEST_F(HashTest, KeysEqualButForCaseAreFoundByBisection)
{
    // Stores into an unsorted table match exactly: two items.
    hash_put(&h, "a", "1");
    hash_put(&h, "A", "2");
    hash_put(&h, "a", "1");
    hash_put(&h, "A", "2");  // last looked up: "A", which followed "a"
    hash_put(&h, "a", "1");
    ASSERT_EQ(h.nItems, 2);
    // Sorted (stable: a, A), the bisection of two items stops at the first.
    EXPECT_EQ(get("A"), "1");
    EXPECT_EQ(get("a"), "1");
    EXPECT_EQ(get("A"), "1");
}

TEST_F(HashTest, NumbersReadAsStrtodDoes)
{
    struct Case {
        const char *value;
        double number;
    } cases[] = {{"0", 0}, {"42", 42}, {"123456789012345", 123456789012345.0}, {"1234567890123456789", 1234567890123456789.0}, {"12abc", 12}, {"abc", 0}, {"", 0}, {" 7", 7}, {"-3", -3}, {"2.5", 2.5}, {"1e3", 1000}, {"0x10", 16}};
    for (const Case &c : cases) {
        hash_put(&h, "n", c.value);
        EXPECT_EQ(hash_get_delta(&h, "n", nullptr, 0), c.number) << c.value;
    }
}

TEST_F(HashTest, DestroyLeavesEmptyTable)
{
    hash_set_column(&h, 0, "a");
    hash_put_delta(&h, "k", "1");
    hash_destroy(&h);
    EXPECT_EQ(h.nItems, 0);
    EXPECT_EQ(h.nColumns, 0);
    EXPECT_EQ(h.sorted, 0);
    EXPECT_EQ(hash_get(&h, "k", nullptr), nullptr);
    hash_create(&h);  // TearDown destroys again
}

}  // namespace
