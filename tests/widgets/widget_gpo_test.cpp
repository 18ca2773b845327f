/*
 * Runs gpo widgets from config text to draw without any output hardware. The fixture registers a
 * copy of the widget class whose draw callback stores the row and the expression value, and it
 * fakes the clock so that the tests decide when a timer is due. Each test then loads a section,
 * places it with widget_add and compares the stored pairs.
 */
#include "widgets/widget_gpo.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/clock.h"
#include "core/timer.h"
#include "expr/evaluator.h"
#include "support/config_file.h"
#include "support/messages.h"
#include "support/plugin_env.h"

namespace {

// What a GPIO layer would have set: (output number, value) per draw.
std::vector<std::pair<int, double>> drawn;

int record_draw(WIDGET *w)
{
    drawn.push_back({w->row, P2N(&((WIDGET_GPO *)w->data)->expression)});
    return 0;
}

struct GpoWidget : ::testing::Test {
    void SetUp() override
    {
        drawn.clear();
        struct timeval start = {1000, 0};
        clock_fake(&start);
        // Copying first keeps the replaced draw callback out of the shared Widget_GPO.
        WIDGET_CLASS gpo = Widget_GPO;
        gpo.draw = record_draw;
        ASSERT_EQ(widget_register(&gpo), 0);
    }
    void TearDown() override
    {
        clock_fake(nullptr);
    }
};

TEST_F(GpoWidget, UpdateZeroSetsOnce)
{
    ConfigFile conf("Widget G {\n  class 'gpo'\n  expression 1\n  update 0\n}\n");
    ASSERT_EQ(widget_add("G", PLACE_GPO, 0, 2, 0), 0);
    EXPECT_EQ(drawn, (std::vector<std::pair<int, double>>{{2, 1}}));
    MessageCapture cap;
    struct timespec delay;
    EXPECT_EQ(timer_process(&delay), -1);  // no timer was added
    EXPECT_EQ(drawn.size(), 1u);
}

TEST_F(GpoWidget, UpdateRearms)
{
    ConfigFile conf("Widget G {\n  class 'gpo'\n  expression v\n  update 100\n}\n");
    ASSERT_EQ(widget_add("G", PLACE_GPO, 0, 0, 0), 0);
    struct timespec delay;
    ASSERT_EQ(timer_process(&delay), 0);
    EXPECT_EQ(delay.tv_sec * 1000 + delay.tv_nsec / 1000000, 100);
    // v is unset at the first draw, which therefore records 0; the draw after 100 ms records 1.
    SetVariableNumeric("v", 1);
    clock_advance(100);
    ASSERT_EQ(timer_process(&delay), 0);
    EXPECT_EQ(drawn, (std::vector<std::pair<int, double>>{{0, 0}, {0, 1}}));
}

TEST_F(GpoWidget, MissingExpressionWarns)
{
    ConfigFile conf("Widget G {\n  class 'gpo'\n  update 0\n}\n");
    MessageCapture cap;
    ASSERT_EQ(widget_add("G", PLACE_GPO, 0, 0, 0), 0);
    EXPECT_EQ(cap.texts(0), (std::vector<std::string>{"Warning: widget Widget:G has no expression"}));
    // A missing expression costs a warning, not the widget: it is still drawn once.
    EXPECT_EQ(drawn.size(), 1u);
    EXPECT_EQ(widget_gpo_quit(nullptr), 0);
}

}  // namespace
