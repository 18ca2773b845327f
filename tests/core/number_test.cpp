/*
 * Holds the number functions to the C library's results: number_read against strtod, number_fixed
 * and number_unsigned against snprintf. Fixed lists cover the known edges, then random values
 * search for others. The random generators have constant seeds, so a failure comes back on the
 * next run, and the loops stop at the first one to keep the output short.
 */
#include "core/number.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include <gtest/gtest.h>

namespace {

// The same bits and the same end as strtod (the tests run in the C locale).
void expect_as_strtod(const std::string &text)
{
    char *want_end = nullptr, *got_end = nullptr;
    double want = strtod(text.c_str(), &want_end);
    double got = number_read(text.c_str(), &got_end);
    // Bits are compared because == would take -0 for 0 and would call a NaN different from itself.
    EXPECT_EQ(memcmp(&want, &got, sizeof(double)), 0) << "'" << text << "': " << got << " instead of " << want;
    EXPECT_EQ(got_end - text.c_str(), want_end - text.c_str()) << "'" << text << "'";
}

TEST(Number, ReadsAsStrtod)
{
    // The long digit strings lie around the limit of exact doubles: 999999999999999 is below 2^53
    // and exact, while 9999999999999999 is above it and must round to 10^16.
    for (const char *text :
         {"0", "-0", "+7", "123456", "0.52 0.58 0.59 2/1234 5678", "3.14159", "12345.67\n", "1.", ".5", "-.5",
          "  42", "\t42", "1e3", "1E-2", "0x1f", "0X10", "inf", "nan", "", "-", "+", ".", "abc", "12abc", "1.5.3",
          "999999999999999", "9999999999999999", "1234567890.12345", "1234567890.123456", "0.0000000000000000000001",
          "0.00000000000000000000001", "00000000000000000000012", "1.0000000000000000000000", "24680532 kB",
          "90061.37 172000.12", "-12.5e", "7_", "1,5"})
        expect_as_strtod(text);
}

TEST(Number, RandomTextsReadAsStrtod)
{
    std::mt19937 rng(20261222);
    // The extra zeros make leading and trailing zeros frequent. The index below leaves out the
    // string's terminating zero.
    const char alphabet[] = "0123456789000.-+ eEx\t";
    for (int i = 0; i < 200000; i++) {
        std::string text;
        int n = (int)(rng() % 24);
        for (int k = 0; k < n; k++)
            text += alphabet[rng() % (sizeof(alphabet) - 1)];
        expect_as_strtod(text);
        if (HasFailure())
            return;
    }
}

void expect_as_printf(double value, int precision, size_t size = 64)
{
    char want[64], got[64];
    // The filler makes text that the call did not write show up as a difference.
    memset(got, '#', sizeof(got));
    int want_n = snprintf(want, size, "%.*f", precision, value);
    int got_n = number_fixed(got, size, value, precision);
    EXPECT_EQ(got_n, want_n) << value << " %." << precision << "f";
    EXPECT_STREQ(got, want) << value << " %." << precision << "f";
}

TEST(Number, FixedAsPrintf)
{
    // Exact ties go to the even digit, so 0.5 and 2.5 print as 0 and 2 without decimals, while
    // 2.675 is stored slightly below its decimal value and gives 2.67. Precision -1 counts as none
    // given, which means six decimals.
    for (double v : std::initializer_list<double>{0.0, -0.0, 0.5, 1.5, 2.5, -2.5, 0.125, 0.375, 2.675, 1.005, 99.96, 99.995, 9999.7, -0.001,
                                                  -0.4, 1e-300, 5e-324, 0.0005, 0.0015, 123456789012.5, 999999999999.99, 1e12, 1e15, -1e300,
                                                  (double)INFINITY, (double)-INFINITY, (double)NAN, 4503599627370495.5, 23.45, 1024.0 / 3})
        for (int p = -1; p <= 5; p++)
            expect_as_printf(v, p);
    // cut to the buffer as snprintf cuts, with the same count
    expect_as_printf(12345.678, 2, 4);
    // Size 1 leaves room for the terminator only, yet the count is still 8, the length of
    // 12345.68.
    expect_as_printf(12345.678, 2, 1);
}

TEST(Number, RandomNumbersFixedAsPrintf)
{
    std::mt19937_64 rng(20261222);
    for (int i = 0; i < 300000; i++) {
        double v;
        switch (i % 4) {
        case 0: v = (double)(rng() % 2000001) / 1000.0 - 1000.0; break;                // three decimals
        // The subtraction wraps in unsigned arithmetic and the cast brings the negative value
        // back. Eighths are exact in binary, so real ties such as 0.125 at two decimals occur.
        case 1: v = (double)(int64_t)(rng() % 4000001 - 2000000) / 8.0; break;         // exact halves
        // The shift leaves 53 bits, as many as a double's significand holds.
        case 2: v = std::ldexp((double)(rng() >> 11), (int)(rng() % 90) - 80); break;  // any scale
        default: {
            uint64_t bits = rng();
            memcpy(&v, &bits, sizeof(v));  // any double at all
        }
        }
        expect_as_printf(v, (int)(rng() % 4));
        if (HasFailure())
            return;
    }
}

TEST(Number, UnsignedAsPrintf)
{
    const struct {
        unsigned long long value;
        // The least number of digits, filled with zeros: {7, 2} gives 07, and {12345, 3} stays
        // 12345.
        int width;
    } cases[] = {{0, 0}, {0, 1}, {0, 2}, {7, 2}, {59, 2}, {60, 2}, {4294967295ull, 1}, {18446744073709551615ull, 1}, {42, 20}, {12345, 3}};
    for (const auto &c : cases) {
        char want[32], got[32];
        int want_n = snprintf(want, sizeof(want), "%0*llu", c.width, c.value);
        EXPECT_EQ(number_unsigned(got, c.value, c.width), want_n) << c.value << " width " << c.width;
        EXPECT_STREQ(got, want) << c.value << " width " << c.width;
    }
}

}  // namespace
