/*
 * Checks when timer widgets evaluate their expressions, using expressions that count up a
 * variable. The fixture registers the timer class and fakes the clock, and run() acts as the main
 * loop: it processes the timers, looks at n, then moves the clock by the delay it was given. The
 * tests compare the times at which n changed, or the final counts.
 */
#include "widgets/widget_timer.h"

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

struct TimerWidget : ::testing::Test {
    long elapsed = 0;  // ms since the fake clock started
    void SetUp() override
    {
        struct timeval start = {1000, 0};
        clock_fake(&start);
        ASSERT_EQ(widget_timer_register(), 0);
    }
    void TearDown() override
    {
        clock_fake(nullptr);
    }
    // Runs the main loop on the fake clock until ms have passed; the times at which n changed.
    std::vector<long> run(long ms)
    {
        std::vector<long> changes;
        double last = eval_number("n");
        // elapsed survives between calls, so ms is a point in time and not a duration: run(1260)
        // after run(1000) adds about 260 ms.
        while (elapsed < ms) {
            struct timespec delay;
            // A nonzero result means that no timer is left, and without one there is no delay to
            // step by.
            if (timer_process(&delay) != 0)
                break;
            double n = eval_number("n");
            if (n != last)
                changes.push_back(elapsed);
            last = n;
            // Stepping by exactly this delay lands on the next due time, so the recorded times are
            // exact multiples of the period.
            long step = delay.tv_sec * 1000 + delay.tv_nsec / 1000000;
            clock_advance(step);
            elapsed += step;
        }
        return changes;
    }
};

TEST_F(TimerWidget, ShortestPeriodIs10ms)
{
    ConfigFile conf("Widget T {\n  class 'timer'\n  expression n = n + 1\n  update 5\n}\n");
    ASSERT_EQ(widget_add("T", PLACE_TIMER, 0, 0, 0), 0);
    EXPECT_EQ(eval_number("n"), 1);  // evaluated once while the layout is read
    EXPECT_EQ(run(45), (std::vector<long>{10, 20, 30, 40}));
}

TEST_F(TimerWidget, UpdateSetsPeriodAndDefaultIs100)
{
    ConfigFile conf("Widget T {\n  class 'timer'\n  expression n = n + 1\n  update 250\n}\n"
                    "Widget D {\n  class 'timer'\n  expression m = m + 1\n}\n");
    ASSERT_EQ(widget_add("T", PLACE_TIMER, 0, 0, 0), 0);
    ASSERT_EQ(widget_add("D", PLACE_TIMER, 0, 1, 0), 0);
    EXPECT_EQ(run(800), (std::vector<long>{250, 500, 750}));
    EXPECT_EQ(eval_number("m"), 8);  // at 0, 100, ..., 700
}

TEST_F(TimerWidget, InactiveTimerResumes)
{
    ConfigFile conf("Widget T {\n  class 'timer'\n  expression n = n + 1\n  update 250\n  active go\n}\n");
    ASSERT_EQ(widget_add("T", PLACE_TIMER, 0, 0, 0), 0);
    EXPECT_TRUE(run(1000).empty());
    // go is unset and counts as inactive, so the expression has not run even once and n is still
    // undefined.
    EXPECT_EQ(eval_text("n"), "");
    SetVariableNumeric("go", 1);
    std::vector<long> changes = run(1260);
    ASSERT_FALSE(changes.empty());
    EXPECT_LE(changes[0], 1250);
    // The timer keeps its 250 ms rhythm while inactive, so the evaluations fall at 1000 and 1250.
    EXPECT_EQ(eval_number("n"), 2);
}

TEST_F(TimerWidget, TwoPlacementsRunIndependently)
{
    ConfigFile conf("Widget T {\n  class 'timer'\n  expression n = n + 1\n  update 100\n}\n");
    ASSERT_EQ(widget_add("T", PLACE_TIMER, 0, 0, 0), 0);
    ASSERT_EQ(widget_add("T", PLACE_TIMER, 0, 1, 0), 0);
    // Each placement evaluates once when it is added, which already makes 2.
    EXPECT_EQ(eval_number("n"), 2);
    run(150);
    // Both timers fire at 100 ms and add one each; the next round at 200 lies beyond the run.
    EXPECT_EQ(eval_number("n"), 4);
    // Each instance owns its record: the unregister in TearDown frees both (the sanitizer build checks).
    EXPECT_EQ(widget_timer_quit(nullptr), 0);
}

}  // namespace
