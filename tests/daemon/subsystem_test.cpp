#include "daemon/subsystem.h"

#include <gtest/gtest.h>

#include <string>

#include "config/cfg.h"
#include "core/timer.h"
#include "expr/evaluator.h"
#include "support/plugin_env.h"
#include "widgets/widget.h"
#include "widgets/widget_timer.h"

namespace {

void never(void *) {}
void one(RESULT *result)
{
    double v = 1;
    SetResult(&result, R_NUMBER, &v);
}

// The first test leaves something in every table; the test main stops every subsystem
// after it, so the second finds them empty.
TEST(Subsystem, ATestLeavesStateBehind)
{
    ASSERT_EQ(cfg_cmd("Display=left"), 0);
    ASSERT_EQ(AddFunction("left::over", one), 0);
    ASSERT_EQ(eval_text("leftover = 7"), "7");
    ASSERT_EQ(timer_add(never, nullptr, 1000, 0), 0);
    ASSERT_EQ(widget_timer_register(), 0);
}

TEST(Subsystem, TheNextTestFindsEveryTableEmpty)
{
    EXPECT_STREQ(cfg_get_raw(nullptr, "Display", "none"), "none");
    EXPECT_EQ(eval_text("left::over()"), "");  // unknown now, no longer 1
    EXPECT_EQ(eval_text("leftover"), "");
    int active = -1;
    EXPECT_EQ(timer_slots(&active), 0);
    EXPECT_EQ(widget_timer_register(), 0);  // the class is not there twice
}

}  // namespace
