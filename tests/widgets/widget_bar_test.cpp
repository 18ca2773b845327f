/*
 * Runs the bar widget through its init, update and quit with a draw function that records values
 * instead of drawing. Each case writes a small configuration, starts the widget and compares the
 * recorded scaling, the parsed settings, the messages or, on the fake clock, the draw times. Cases
 * of one test share the fixture's widget, so each loop pass ends with stop() before the next
 * start.
 */
#include "widgets/widget_bar.h"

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

struct Drawn {
    double val1, val2, min, max;
};
// Global because the draw hook is a plain function pointer and cannot carry a reference to the
// fixture. It outlives each test, hence the clear in SetUp.
std::vector<Drawn> drawn;

int record(WIDGET *W)
{
    WIDGET_BAR *B = (WIDGET_BAR *)W->data;
    drawn.push_back({B->val1, B->val2, B->min, B->max});
    return 0;
}

class BarWidget : public WidgetTest<WIDGET_BAR> {
protected:
    void SetUp() override
    {
        drawn.clear();
        use(Widget_Bar, record);
    }
    WIDGET_BAR *start() { return WidgetTest::start("B"); }
};

TEST_F(BarWidget, Scaling)
{
    // Expected values are (value - min) / (max - min). After 0, 50, 25 the range is still 0 to 50,
    // so 25 gives 0.5; 150 on a fixed 0 to 100 gives 1.5, not cut to 1. With min 10 and a maximum
    // grown to 20, 15 gives 0.5. Without a second expression val2 equals val1.
    struct Case {
        const char *what, *keys;
        std::vector<double> a, b;  // values of x and y per update
        Drawn last;
    } cases[] = {
        {"automatic range only widens", "expression x", {0, 50, 25}, {}, {0.5, 0.5, 0, 50}},
        {"negative minimum stays", "expression x", {-10, 10, 0}, {}, {0.5, 0.5, -10, 10}},
        {"fixed ends pass values beyond them", "expression x\nmin 0\nmax 100", {150}, {}, {1.5, 1.5, 0, 100}},
        {"empty range gives zero", "expression x", {0}, {}, {0, 0, 0, 0}},
        {"second expression", "expression x\nexpression2 y\nmin 0\nmax 10", {5}, {2}, {0.5, 0.2, 0, 10}},
        {"fixed minimum, automatic maximum", "expression x\nmin 10", {20, 15}, {}, {0.5, 0.5, 10, 20}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        ConfigFile conf(std::string("Widget B {\n") + k.keys + "\n}\n");
        drawn.clear();
        start();
        // The length of a sets the number of updates; y is set only for steps that b covers. As
        // drawn was emptied before start(), the count below also shows that starting does not draw
        // by itself.
        for (size_t i = 0; i < k.a.size(); i++) {
            SetVariableNumeric("x", k.a[i]);
            if (i < k.b.size()) SetVariableNumeric("y", k.b[i]);
            widget_bar_update(&w);
        }
        ASSERT_EQ(drawn.size(), k.a.size());  // drawn on every update
        EXPECT_DOUBLE_EQ(drawn.back().val1, k.last.val1);
        EXPECT_DOUBLE_EQ(drawn.back().val2, k.last.val2);
        EXPECT_DOUBLE_EQ(drawn.back().min, k.last.min);
        EXPECT_DOUBLE_EQ(drawn.back().max, k.last.max);
        stop();
    }
}

TEST_F(BarWidget, Settings)
{
    // Directions match by first letter or full name in either case, and an unknown one falls back
    // to east with a message. The hollow style is kept for west but dropped, with a message, for
    // north.
    struct Case {
        const char *keys;
        DIRECTION dir;
        int style, update;
        std::vector<std::string> messages;
    } cases[] = {
        {"expression 1", DIR_EAST, 0, 1000, {}},
        {"expression 1\ndirection 'south'", DIR_SOUTH, 0, 1000, {}},
        {"expression 1\ndirection 'n'", DIR_NORTH, 0, 1000, {}},
        {"expression 1\ndirection 'W'\nstyle 'hollow'", DIR_WEST, STYLE_HOLLOW, 1000, {}},
        {"expression 1\ndirection 'x'", DIR_EAST, 0, 1000, {"widget B has unknown direction 'x', using 'East'"}},
        {"expression 1\ndirection 'N'\nstyle 'Hollow'", DIR_NORTH, 0, 1000, {"widget B with style \"hollow\" not implemented"}},
        {"expression 1\nstyle 'solid'", DIR_EAST, 0, 1000, {}},
        {"length 3", DIR_EAST, 0, 1000, {"Warning: widget Widget:B has no expression"}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.keys);
        ConfigFile conf(std::string("Widget B {\n") + k.keys + "\n}\n");
        // Must exist before start(), because the messages checked below are given during init.
        MessageCapture log;
        WIDGET_BAR *B = start();
        EXPECT_EQ(B->direction, k.dir);
        EXPECT_EQ(B->style, k.style);
        EXPECT_EQ(B->update, k.update);
        EXPECT_EQ(log.texts(0), k.messages);
        stop();
    }
    // Values that need adjusting or are left out: update 5 is raised to the minimum of 10, and
    // only the colour given in the section is marked valid. TearDown ends this widget.
    ConfigFile conf("Widget B {\n  expression 1\n  update 5\n  length 4\n  barcolor0 'ff0000'\n}\n");
    MessageCapture log;
    WIDGET_BAR *B = start();
    EXPECT_EQ(B->update, 10);
    EXPECT_EQ(B->length, 4);
    EXPECT_EQ(B->color_valid[0], 1);
    EXPECT_EQ(B->color[0].R, 255);
    EXPECT_EQ(B->color_valid[1], 0);
    EXPECT_EQ(log.texts(0), std::vector<std::string>{"bad 'Widget:B.update' value '5' in " + conf.path() + ", minimum is 10"});
}

TEST_F(BarWidget, TimerDrawsEveryPeriodFromTheFirstPass)
{
    ConfigFile conf("Widget B {\n  expression 1\n  update 250\n}\n");
    start();
    // The first pass draws at once. With a period of 250 ms nothing is due at 249, and the second
    // draw comes at exactly 250.
    struct timespec delay;
    timer_process(&delay);
    EXPECT_EQ(drawn.size(), 1u);
    clock.advance(249);
    timer_process(&delay);
    EXPECT_EQ(drawn.size(), 1u);
    clock.advance(1);
    timer_process(&delay);
    EXPECT_EQ(drawn.size(), 2u);
}

TEST_F(BarWidget, LengthEndsAtTheLayoutsMaximum)
{
    // The largest 32-bit int is cut to a maximum that differs between the first two cases, which
    // vary in row and direction. A length of 40 fits and gives no message.
    struct Case {
        int row, col;
        const char *keys;
        int used;
        const char *message;
    } cases[] = {
        {1, 0, "length 2147483647", 524288, "widget Widget:B: length 2147483647 is beyond the layout's maximum, using 524288"},
        {2, 0, "length 2147483647\ndirection 'S'", 1048574,
         "widget Widget:B: length 2147483647 is beyond the layout's maximum, using 1048574"},
        {0, 0, "length 40", 40, nullptr},
    };
    for (const Case &c : cases) {
        ConfigFile conf(std::string("Widget B {\n expression 1\n ") + c.keys + "\n}\n");
        MessageCapture log;
        // The position has to be set before start(), since the length is limited during init.
        w.row = c.row;
        w.col = c.col;
        WIDGET_BAR *B = start();
        EXPECT_EQ(B->length, c.used) << c.keys;
        EXPECT_EQ(log.texts(0), c.message ? std::vector<std::string>{c.message} : std::vector<std::string>{});
        stop();
    }
}

}  // namespace
