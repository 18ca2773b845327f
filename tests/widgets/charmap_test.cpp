#include "widgets/charmap.h"

#include <gtest/gtest.h>

#include <string>

#include "expr/evaluator.h"
#include "support/hd_session.h"
#include "support/messages.h"

namespace {

std::string a00(const char *utf8)
{
    return charmap_convert(CHARMAP_A00, utf8);
}

std::string bytes(std::initializer_list<unsigned char> b)
{
    return std::string(b.begin(), b.end());
}

TEST(Charmap, A00Table)
{
    struct Case {
        const char *utf8;
        std::string rom;
    } cases[] = {
        {"Hello, World! 0-9 {|}", "Hello, World! 0-9 {|}"},
        {"\\", bytes({0xA4})},
        {"~", "-"},
        {"äöüß°µ", bytes({0xE1, 0xEF, 0xF5, 0xE2, 0xDF, 0xE4})},
        {"ÄÖÜ", bytes({0xE1, 0xEF, 0xF5})},
        {"¥→←÷█", bytes({0x5C, 0x7E, 0x7F, 0xFD, 0xFF})},
        {"αβεμσρθΩΣπ", bytes({0xE0, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xF2, 0xF4, 0xF6, 0xF7})},
        {"Ω∑√∞¢£ñ·", bytes({0xF4, 0xF6, 0xE8, 0xF3, 0xEC, 0xED, 0xEE, 0xA5})},
        {"ｱｲｳ｡ﾟ千万円", bytes({0xB1, 0xB2, 0xB3, 0xA1, 0xDF, 0xFA, 0xFB, 0xFC})},
        // not in the ROM: the letter without its accent, else the fallback
        {"éàçÑÅøŁőžÿ", "eacNAoLozy"},
        {"e\xCC\x81", "e"},  // e and a combining acute accent
        {"€ Æ ΓΔ 😀", "? ? ?? ?"},
        {"‘quoted’ “x” – —", "'quoted' \"x\" - -"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.utf8);
        EXPECT_EQ(a00(c.utf8), c.rom);
    }
}

TEST(Charmap, InvalidUtf8BytesEachBecomeTheFallback)
{
    struct Case {
        const char *in, *out;
    } cases[] = {
        {"\xC3"
         "A",
         "?A"},                // lead byte without its continuation
        {"a\xE2\x82", "a??"},  // sequence cut at the end
        {"\xE2\x82"
         "b",
         "??b"},                       // and in the middle
        {"\x80x\xBF", "?x?"},          // stray continuation bytes
        {"\xC0\x80", "??"},            // overlong form of NUL
        {"\xED\xA0\x80", "???"},       // a surrogate
        {"\xF5\x80\x80\x80", "????"},  // beyond U+10FFFF
        {"\xF0\x9F\x98"
         ".",
         "???."},  // a four-byte sequence cut short
        {"\xFF"
         "ä",
         "?\xE1"},  // a good character after a bad byte survives
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.out);
        EXPECT_EQ(a00(c.in), c.out);
    }
}

TEST(Charmap, NoMapLeavesBytesUnchanged)
{
    const char *text = "a\\b~c ä \xFF";
    EXPECT_EQ(charmap_convert(CHARMAP_NONE, text), text);
    EXPECT_EQ(charmap_find(nullptr), CHARMAP_NONE);
    EXPECT_EQ(charmap_find(""), CHARMAP_NONE);
    EXPECT_EQ(charmap_find("None"), CHARMAP_NONE);
    EXPECT_EQ(charmap_find("a00"), CHARMAP_A00);
    EXPECT_EQ(charmap_find("A02"), -1);
}

const char *kLayout = R"(
Widget Temp {
    class 'Text'
    prefix 'Außen '
    expression t
    postfix '°C'
    precision 1
    width 12
    align 'R'
    update 100
}
Widget Name {
    class 'Text'
    expression n
    width 10
    update 100
}
Layout L {
    Row1.Col1 'Temp'
    Row2.Col1 'Name'
}
)";

std::string display(const std::string &lines)
{
    return "Display LCD {\nDriver 'HD44780'\nPort '/dev/parport0'\nSize '16x2'\n" + lines + "}\n" + kLayout;
}

ModelSetup size16x2()
{
    ModelSetup s;
    s.cols = 16;
    s.rows = 2;
    return s;
}

// What the glass shows for the layout with the display section's Charmap.
TEST(Charmap, DisplaySectionSelectsTheMapForTextWidgets)
{
    HdSession hs(display("Charmap 'A00'\n"), size16x2());
    ASSERT_EQ(hs.status(), 0);
    EXPECT_EQ(charmap_selected(), CHARMAP_A00);
    SetVariableNumeric("t", -3.5);
    // eleven characters in 16 bytes: the field of ten shows the first ten
    SetVariableString("n", "Größe µ÷ß!x");
    ASSERT_EQ(hs.layout("L"), 0);
    hs.run(50);
    // prefix and postfix take the room of their shown characters: 6 + 2 of 12 leave 4
    std::vector<std::string> rows = model_rows();
    EXPECT_EQ(rows[0], "Au" + bytes({0xE2}) + "en -3.5" + bytes({0xDF}) + "C    ");
    EXPECT_EQ(rows[1], "Gr" + bytes({0xEF, 0xE2}) + "e " + bytes({0xE4, 0xFD, 0xE2}) + "!" + std::string(6, ' '));
    hs.quit();
    EXPECT_EQ(charmap_selected(), CHARMAP_NONE);
}

TEST(Charmap, WithoutTheKeyBytesGoOutUnchanged)
{
    HdSession hs(display(""), size16x2());
    ASSERT_EQ(hs.status(), 0);
    SetVariableNumeric("t", 1);
    SetVariableString("n", "ä~");
    ASSERT_EQ(hs.layout("L"), 0);
    hs.run(50);
    std::vector<std::string> rows = model_rows();
    // byte widths: "Außen " is 7 bytes and "°C" 3, so two are left for the number
    EXPECT_EQ(rows[0].substr(0, 12), "Außen  1°C");
    EXPECT_EQ(rows[1].substr(0, 10), "ä~       ");
}

TEST(Charmap, UnknownMapFailsTheStart)
{
    MessageCapture log;
    HdSession hs(display("Charmap 'latin1'\n"), size16x2());
    EXPECT_EQ(hs.status(), -1);
    EXPECT_TRUE(log.has("HD44780: bad Display:LCD.Charmap 'latin1' from " + hs.cf->path() +
                        ", should be 'A00' or 'none'"))
        << testing::PrintToString(log.texts(0));
}

}  // namespace
