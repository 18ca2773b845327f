/*
 * Compares trim_span with trim_span_ref, first on chosen texts with known results and then on
 * random ones. Both return a pointer into the text and store a length, so nothing is copied or
 * terminated.
 */
#include "core/trim.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

std::string trimmed(const std::string &text, bool ref)
{
    // A length of 99 is longer than the texts used here, so one left unset breaks the bounds check
    // below.
    size_t length = 99;
    const char *start = ref ? trim_span_ref(text.data(), text.size(), &length) : trim_span(text.data(), text.size(), &length);
    EXPECT_GE(start, text.data());
    EXPECT_LE(start + length, text.data() + text.size());
    return std::string(start, length);
}

TEST(Trim, SpansCutAsIsspaceDoes)
{
    // In the last case the literal is split because "\x1fa" would be read as one longer hex
    // escape.
    const struct {
        std::string text, trimmed;
    } cases[] = {
        {"", ""},
        {"   ", ""},
        {"x", "x"},
        {" \t x y \r\n", "x y"},
        {"\v\f7\v\f", "7"},
        {std::string(8, ' ') + "7 kB\n", "7 kB"},
        {std::string(19, ' ') + "123", "123"},
        {std::string(16, ' '), ""},
        {std::string(7, ' ') + "\t" + std::string(9, ' ') + "z", "z"},  // a tab inside the first eight
        {std::string(8, ' ') + "\x1f" + "a", "\x1f"
                                             "a"},  // below a space, not white
    };
    for (const auto &c : cases) {
        EXPECT_EQ(trimmed(c.text, false), c.trimmed) << "'" << c.text << "'";
        EXPECT_EQ(trimmed(c.text, true), c.trimmed) << "'" << c.text << "'";
    }
}

// Random runs of every kind of white space and of bytes next to it, every length to 40.
TEST(Trim, FastSpanEqualsTheLoop)
{
    static const char alphabet[] = {' ', ' ', ' ', '\t', '\n', '\v', '\f', '\r', '\x1f', '!', 'x', '\0', '\x8a'};
    // The fixed seed gives the same texts in each run, so a round number printed on failure can be
    // reproduced.
    std::mt19937 random(14);
    for (int round = 0; round < 20000; round++) {
        std::string text(random() % 41, ' ');
        for (char &c : text)
            c = alphabet[random() % sizeof(alphabet)];
        ASSERT_EQ(trimmed(text, false), trimmed(text, true)) << round;
    }
}

}  // namespace
