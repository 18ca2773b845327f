/*
 * Pins down how token_split cuts a line into words, with one table of lines and their exact tokens
 * and one set of lines that must be refused with -1.
 */
#include "server/token.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Tokens = std::vector<std::string>;

Tokens split(const std::string &line)
{
    Tokens t;
    EXPECT_EQ(token_split(line.data(), line.size(), &t), 0) << line;
    return t;
}

TEST(Token, SplitsAsTheClientsQuote)
{
    // Braces do not nest: in {a {b} c} the first closing brace ends the group, giving "a {b", and
    // the rest, "c}", becomes a word of its own.
    const struct {
        std::string in;
        Tokens out;
    } cases[] = {
        {"a  b\tc", {"a", "b", "c"}},
        {"{x \"y\"} \"p {q}\"", {"x \"y\"", "p {q}"}},
        {"{a {b} c}", {"a {b", "c}"}},
        {"ab\"c d\"e", {"abc d", "e"}},
        {"\"\" {}", {"", ""}},
        {"\"q\\\"t\" a\\\\b \\z \"a\\ b\"", {"q\"t", "a\\b", "z", "a b"}},
        {"\"Eins\tZwei\"", {"Eins\tZwei"}},
        {"x\\n\\r\\ty", {"x\n\r\ty"}},
        {"widget_set A text 1 2 20 2 h 8 {LCDproc was brought to you by:}",
         {"widget_set", "A", "text", "1", "2", "20", "2", "h", "8", "LCDproc was brought to you by:"}},
        {"   ", {}},
        {"caf\xc3\xa9 \xff", {"caf\xc3\xa9", "\xff"}},
    };
    for (const auto &c : cases) EXPECT_EQ(split(c.in), c.out) << c.in;
}

TEST(Token, RefusesWhatCannotBeParsed)
{
    Tokens t;
    for (std::string bad : {"a \"b", "{a", "a\\", "\"x\\"}) EXPECT_EQ(token_split(bad.data(), bad.size(), &t), -1) << bad;
    std::string many;
    // Exactly TOKEN_MAX words still parse, since the trailing space adds no empty token; one word
    // more turns the result into -1.
    for (int i = 0; i < TOKEN_MAX; i++) many += "t ";
    EXPECT_EQ(token_split(many.data(), many.size(), &t), 0);
    EXPECT_EQ(t.size(), (size_t)TOKEN_MAX);
    many += "one-more";
    EXPECT_EQ(token_split(many.data(), many.size(), &t), -1);
}

}  // namespace
