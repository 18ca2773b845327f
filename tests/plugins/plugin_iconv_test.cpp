/*
 * Converts short byte strings between character sets and compares the exact bytes and the messages
 * that come out. Most cases go through the iconv() function of the evaluator; those with zero
 * bytes in the result call plugin_iconv_convert() directly. The failures fall into three kinds: an
 * unknown character set returns the input, bad input loses the offending bytes, and a full
 * destination keeps the characters that fitted.
 */
#include "plugins/plugin_iconv.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "expr/evaluator.h"
#include "support/messages.h"
#include "support/plugin_env.h"

namespace {

struct Iconv : PluginTest<plugin_init_iconv, plugin_exit_iconv> {
    // The text travels in a variable, so its bytes need no quoting inside the expression.
    static std::string convert(const std::string &from, const std::string &to, const std::string &text)
    {
        SetVariableString("text", text.c_str());
        return eval_text("iconv('" + from + "', '" + to + "', text)");
    }
};

TEST_F(Iconv, Conversions)
{
    MessageCapture messages;
    struct Case {
        const char *from, *to, *text, *result;
    } cases[] = {
        {"UTF-8", "ISO-8859-1", "gr\xC3\xBC\xC3\x9F", "gr\xFC\xDF"},
        {"ISO-8859-1", "UTF-8", "\xFC", "\xC3\xBC"},
        {"ISO-8859-15", "UTF-8", "a\xA4", "a\xE2\x82\xAC"},
        {"UTF-8", "ASCII", "plain", "plain"},
        {"UTF-8", "ISO-8859-1", "", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(convert(c.from, c.to, c.text), c.result) << c.from << " -> " << c.to;
    EXPECT_EQ(messages.texts(), std::vector<std::string>{});
}

TEST_F(Iconv, UnsupportedCharacterSetGivesTheTextUnchanged)
{
    MessageCapture messages;
    // The name is tried on each side, since either can make the open fail.
    EXPECT_EQ(convert("NO-SUCH-CHARSET", "UTF-8", "abc"), "abc");
    EXPECT_EQ(convert("UTF-8", "NO-SUCH-CHARSET", "abc"), "abc");
    const std::string text = "plugin_iconv: could not open conversion descriptor. Check if your charsets are supported!";
    ASSERT_EQ(messages.all().size(), 2u);
    EXPECT_EQ(messages.all()[0].level, 0);
    EXPECT_EQ(messages.texts(), (std::vector<std::string>{text, text}));
}

TEST_F(Iconv, BadInput)
{
    MessageCapture messages;
    // The literal is split because "\xFFb" would be read as one longer hex escape. The invalid
    // byte is skipped and the conversion goes on with 'b'.
    EXPECT_EQ(convert("UTF-8", "ISO-8859-1", "a\xFF"
                                             "b"),
              "ab");
    // 0xC3 announces a second byte that never comes, so only the 'a' before it is kept.
    EXPECT_EQ(convert("UTF-8", "ISO-8859-1", "a\xC3"), "a");
    ASSERT_EQ(messages.all().size(), 2u);
    EXPECT_EQ(messages.all()[0].level, 1);
    EXPECT_EQ(messages.all()[0].text, "plugin_iconv: illegal character in input string: \xFF");
    EXPECT_EQ(messages.all()[1].level, 1);
    EXPECT_EQ(messages.all()[1].text, "plugin_iconv: illegal character at end of input");
}

TEST_F(Iconv, DestinationFull)
{
    const std::string full = "plugin_iconv: out of memory in destination buffer. Seems like Orvin was too lazy, complain to him!";
    // The results match a destination of twice the input length: four bytes give room for 8, which
    // holds two UCS-4 characters of four bytes; five give 10, where a third does not fit; one
    // gives 2, too few for any. The explicit length 8 keeps the zero bytes, at which a plain
    // literal would end.
    struct Case {
        std::string text;
        std::string converted;
    } cases[] = {
        {"abcd", std::string("\0\0\0a\0\0\0b", 8)},
        {"abcde", std::string("\0\0\0a\0\0\0b", 8)},
        {"a", ""},
    };
    for (const Case &c : cases) {
        MessageCapture messages;
        // The preset text must be replaced even when no character fitted, and the call still
        // returns 0.
        std::string out = "untouched";
        ASSERT_EQ(plugin_iconv_convert("ISO-8859-1", "UCS-4", c.text.data(), c.text.size(), &out), 0);
        EXPECT_EQ(out, c.converted) << c.text;
        EXPECT_EQ(messages.texts(), std::vector<std::string>{full});
    }
    // three bytes per euro sign: two of three fit, and the evaluator shows them
    MessageCapture messages;
    // Three input bytes leave room for six, which is two euro signs.
    EXPECT_EQ(convert("ISO-8859-15", "UTF-8", "\xA4\xA4\xA4"), "\xE2\x82\xAC\xE2\x82\xAC");
    EXPECT_EQ(messages.texts(), std::vector<std::string>{full});
}

}  // namespace
