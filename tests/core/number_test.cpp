#include "core/number.h"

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
    EXPECT_EQ(memcmp(&want, &got, sizeof(double)), 0) << "'" << text << "': " << got << " instead of " << want;
    EXPECT_EQ(got_end - text.c_str(), want_end - text.c_str()) << "'" << text << "'";
}

TEST(Number, ReadsAsStrtod)
{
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

}  // namespace
