/*
 * Checks what a text widget shows: fitting numbers into a width, alignment, the marquee, and when
 * a redraw happens. The replaced draw callback copies the widget's buffer, so each entry in the
 * list is one complete display text. Some tests call update and scroll directly to leave timing
 * out; others advance the fake clock and call pass() to go through the timers. Where a test starts
 * several widgets in turn, it quits the old one and clears the timers before the next start.
 */
#include "widgets/widget_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/timer.h"
#include "expr/evaluator.h"
#include "support/config_file.h"
#include "support/messages.h"
#include "support/plugin_env.h"
#include "support/widget_env.h"

namespace {

std::vector<std::string> drawn;

int record(WIDGET *W)
{
    drawn.push_back(((WIDGET_TEXT *)W->data)->buffer);
    return 0;
}

class TextWidget : public WidgetTest<WIDGET_TEXT> {
protected:
    void SetUp() override
    {
        drawn.clear();
        use(Widget_Text, record);
    }
    WIDGET_TEXT *start(const char *name = "T") { return WidgetTest::start(name); }
};

// The room for a value is the width minus prefix and postfix, and decimals give way before integer
// digits. 12.34 in three columns loses both decimals and is padded to "12 "; 12345.67 in four
// cannot show its integer part and becomes asterisks. With 'pi=' and '!' in a width of 6, two
// columns remain, which gives "pi=3 !". Centred text puts the odd space on the right: 'ab' in 7
// has two spaces before it and three after.
TEST_F(TextWidget, Formatting)
{
    struct Case {
        const char *keys, *shown;
    } cases[] = {
        {"expression 12.34\nprecision 2\nwidth 5", "12.34"},
        {"expression 12.34\nprecision 2\nwidth 3", "12 "},
        {"expression 12.34\nprecision 2\nwidth 4", "12.3"},
        {"expression 12345.67\nprecision 2\nwidth 4", "****"},
        {"expression 99.96\nprecision 2\nwidth 4", "100."},
        // a rounding carry never cuts integer digits: the number fits whole or shows as asterisks
        {"expression 99.96\nprecision 2\nwidth 3", "100"},
        {"expression 9999.7\nprecision 1\nwidth 4", "****"},
        {"expression -9.96\nprecision 2\nwidth 4", "-10."},
        {"expression 999.96\nprecision 2\nwidth 5", "1000."},
        {"expression 12345\nprecision 0\nwidth 3", "***"},
        {"expression 12.34\nprecision 2\nwidth 0", ""},
        {"expression 3.14159\nprecision 2\nwidth 8\nprefix 'pi='\npostfix '!'", "pi=3.14!"},
        {"expression 3.14159\nprecision 2\nwidth 6\nprefix 'pi='\npostfix '!'", "pi=3 !"},
        {"expression 3.14159\nprecision 2\nwidth 4\nprefix 'pi='\npostfix '!'", "pi=!"},
        {"expression 'Hello World'\nwidth 5", "Hello"},
        {"expression 42\nwidth 4", "42  "},
        {"expression 42\nprecision 0\nwidth 10\nprefix 'CPU '\npostfix '%'\nalign 'R'", "CPU    42%"},
        {"expression 'ab'\nwidth 7\nalign 'C'", "  ab   "},
        {"expression 'abc'\nwidth 7\nalign 'center'", "  abc  "},
        {"expression 'toolong'\nwidth 4\nalign 'C'", "tool"},
        {"expression 'ab'\nwidth 5\nalign 'right'", "   ab"},
        {"expression 'abcde'\nwidth 6\npostfix 'XY'", "abcdeX"},
        {"expression 'abc'\nwidth 10\nprefix 'ABCDEFGHIJKL'", "ABCDEFGHIJ"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.keys);
        ConfigFile conf(std::string("Widget T {\n") + k.keys + "\n}\n");
        ASSERT_EQ(conf.status(), 0);
        drawn.clear();
        start();
        // The direct call replaces the timer, so one draw per case is expected.
        widget_text_update(&w);
        ASSERT_EQ(drawn.size(), 1u);
        EXPECT_EQ(drawn[0], k.shown);
        widget_text_quit(&w);
        // The next round starts another widget on the same w, so no timer may remain for the old
        // one.
        timer_exit();
    }
}

TEST_F(TextWidget, SettingMessages)
{
    struct Case {
        const char *keys;
        std::vector<std::string> messages;
        TEXT_ALIGN align;
    } cases[] = {
        {"expression 1\nalign 'x'", {"widget Widget:T has unknown alignment 'x', using 'Left'"}, ALIGN_LEFT},
        {"expression 1\nalign", {"widget Widget:T has unknown alignment '', using 'Left'"}, ALIGN_LEFT},
        {"expression 1\nalign 'marquee'", {}, ALIGN_MARQUEE},
        {"width 3", {"Warning: widget Widget:T has no expression"}, ALIGN_LEFT},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.keys);
        ConfigFile conf(std::string("Widget T {\n") + k.keys + "\n}\n");
        MessageCapture log;
        WIDGET_TEXT *T = start();
        EXPECT_EQ(log.texts(0), k.messages);
        EXPECT_EQ(T->align, k.align);
        widget_text_quit(&w);
        timer_exit();
    }
}

TEST_F(TextWidget, MarqueeEntersRightAndLeavesLeft)
{
    ConfigFile conf("Widget M {\n  expression 'Hello'\n  width 10\n  align 'M'\n  speed 200\n}\n");
    start("M");
    widget_text_update(&w);
    EXPECT_TRUE(drawn.empty());  // the marquee timer draws
    // A full cycle is one blank frame plus one frame for each column and each character: 1 + 10 +
    // 5 = 16.
    for (int i = 0; i < 16; i++) widget_text_scroll(&w);
    std::vector<std::string> want = {
        "          ",
        "         H",
        "        He",
        "       Hel",
        "      Hell",
        "     Hello",
        "    Hello ",
        "   Hello  ",
        "  Hello   ",
        " Hello    ",
        "Hello     ",
        "ello      ",
        "llo       ",
        "lo        ",
        "o         ",
        "          ",
    };
    EXPECT_EQ(drawn, want);
}

TEST_F(TextWidget, MarqueeRestartsWhenTheValueChanges)
{
    ConfigFile conf("Widget M {\n  expression v\n  width 4\n  align 'M'\n}\n");
    SetVariableString("v", "ab");
    start("M");
    widget_text_update(&w);
    // With "ab" in four columns the first frame is blank, so the fifth call is the one that brings
    // the text to the left edge.
    for (int i = 0; i < 5; i++) widget_text_scroll(&w);
    EXPECT_EQ(drawn.back(), "ab  ");
    widget_text_update(&w);  // unchanged: the cycle goes on
    widget_text_scroll(&w);
    EXPECT_EQ(drawn.back(), "b   ");
    SetVariableString("v", "cd");
    widget_text_update(&w);
    widget_text_scroll(&w);
    widget_text_scroll(&w);
    // The new value starts its own cycle: a blank frame first, then its first letter at the right
    // edge.
    EXPECT_EQ(drawn.back(), "   c");
}

TEST_F(TextWidget, RedrawsOnlyOnChangeAndHonoursUpdate)
{
    ConfigFile conf("Widget T {\n  expression x\n  prefix p\n  width 6\n  update 100\n}\n");
    SetVariableNumeric("x", 1);
    SetVariableString("p", "a:");
    start();
    pass();
    EXPECT_EQ(drawn, std::vector<std::string>{"a:1   "});
    clock.advance(100);
    pass();
    EXPECT_EQ(drawn.size(), 1u);  // nothing changed
    SetVariableString("p", "b:");
    clock.advance(100);
    pass();
    EXPECT_EQ(drawn.back(), "b:1   ");
    SetVariableNumeric("x", 2);
    clock.advance(100);
    pass();
    EXPECT_EQ(drawn.back(), "b:2   ");
    // Four passes evaluate the widget but only three draw; the second found the same number and
    // prefix.
    EXPECT_EQ(drawn.size(), 3u);
}

// The same number is fitted again when the prefix leaves it a different room.
TEST_F(TextWidget, SameNumberRefitsWhenTheRoomChanges)
{
    ConfigFile conf("Widget T {\n  expression x\n  prefix p\n  precision 2\n  width 6\n  update 100\n}\n");
    SetVariableNumeric("x", 3.14159);
    SetVariableString("p", "");
    start();
    const char *prefixes[] = {"", "ab", "abc", ""};
    for (const char *p : prefixes) {
        SetVariableString("p", p);
        pass();
        // Advancing after the pass makes the timer due again for the next prefix.
        clock.advance(100);
    }
    // The prefixes leave 6, 4, 3 and again 6 columns for 3.14159. The last round must show 3.14
    // again, so fitting has to start from the number itself and not from the shortened 3.1.
    EXPECT_EQ(drawn, (std::vector<std::string>{"3.14  ", "ab3.14", "abc3.1", "3.14  "}));
}

TEST_F(TextWidget, UpdateOfZeroEvaluatesOnceAndSmallPeriodsBecomeTen)
{
    {
        // The inner block ends this ConfigFile before the second one is set up.
        ConfigFile conf("Widget T {\n  expression x\n  update 5\n}\n");
        EXPECT_EQ(start()->update, 10);
        widget_text_quit(&w);
        timer_exit();
    }
    ConfigFile conf("Widget T {\n  expression x\n  update 0\n}\n");
    SetVariableNumeric("x", 1);
    start();
    MessageCapture log;  // the table empties after the one-shot timer
    pass();
    SetVariableNumeric("x", 2);
    clock.advance(1000);
    pass();
    // Without a width key the text is ten columns wide. The change to 2 never shows, because the
    // single evaluation has already happened.
    EXPECT_EQ(drawn, std::vector<std::string>{"1         "});
}

// A width no display has would allocate gigabytes and fill them on every update:
// it ends where the layout ends at the widget's place.
TEST_F(TextWidget, WidthEndsAtTheLayoutsMaximum)
{
    // The limits match 1048576 / (row + 1) - col: at row 3, column 5 that is 262144 - 5 = 262139.
    // A width equal to the limit passes without a message.
    struct Case {
        int row, col;
        const char *width;
        int used;
        const char *message;
    } cases[] = {
        {0, 0, "2147483647", 1048576, "widget Widget:T: width 2147483647 is beyond the layout's maximum, using 1048576"},
        {3, 5, "2147483647", 262139, "widget Widget:T: width 2147483647 is beyond the layout's maximum, using 262139"},
        {0, 0, "1048576", 1048576, nullptr},
        {0, 2, "20", 20, nullptr},
    };
    for (const Case &c : cases) {
        ConfigFile conf(std::string("Widget T {\n expression 'x'\n width ") + c.width + "\n}\n");
        MessageCapture log;
        // The place has to be set before start(), since the limit depends on it.
        w.row = c.row;
        w.col = c.col;
        WIDGET_TEXT *T = start();
        ASSERT_NE(T, nullptr);
        EXPECT_EQ(T->width, c.used) << c.width;
        EXPECT_EQ(log.texts(0), c.message ? std::vector<std::string>{c.message} : std::vector<std::string>{});
        pass();
        ASSERT_FALSE(drawn.empty());
        // The value is a single character, so this also shows that padding fills the whole limited
        // width.
        EXPECT_EQ(drawn.back().size(), (size_t)c.used);
        drawn.clear();
        widget_text_quit(&w);
        timer_exit();
    }
}

}  // namespace
