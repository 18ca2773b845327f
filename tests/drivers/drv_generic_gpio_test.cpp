/*
 * Drives the generic GPIO layer over a fake text driver with two outputs and compares the recorded
 * hook calls and messages with expected lists. Outputs are reached through init and quit, through
 * the LCD::GPO expression function, and through a 'gpo' widget that the timer redraws. Expressions
 * number the lines from 1, the hooks from 0. Recorded calls pile up until fake_text_clear_log(),
 * so a test clears them before the step it measures.
 */
#include "drivers/drv_generic_gpio.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/timer.h"
#include "expr/evaluator.h"
#include "support/config_file.h"
#include "support/fake_text_driver.h"
#include "support/messages.h"
#include "support/plugin_env.h"

namespace {

class Gpio : public testing::Test {
protected:
    FakeClock clock;
    void SetUp() override
    {
        fake_text_install(2, 16);
        GPOS = 2;
    }
    void TearDown() override
    {
        fake_text_remove();
        GPOS = 0;
    }
    static std::vector<std::pair<int, int>> sets()
    {
        std::vector<std::pair<int, int>> out;
        for (const FakeGpo &g : fake_gpo_sets()) out.push_back({g.num, g.val});
        return out;
    }
    void pass()
    {
        struct timespec delay;
        timer_process(&delay);
    }
};

TEST_F(Gpio, StartClearsEveryOutputAndQuitSwitchesThemOff)
{
    MessageCapture log;
    ASSERT_EQ(drv_generic_gpio_init("Display:Fake", "Fake"), 0);
    EXPECT_EQ(sets(), (std::vector<std::pair<int, int>>{{0, 0}, {1, 0}}));
    // Raises the second output, hook number 1, so quit has a lit one to switch off. The list
    // expected after quit shows that the first output is written as well, though it is already 0.
    eval_number("LCD::GPO(2, 1)");
    fake_text_clear_log();
    EXPECT_EQ(drv_generic_gpio_quit(), 0);
    EXPECT_EQ(sets(), (std::vector<std::pair<int, int>>{{0, 0}, {1, 0}}));
    EXPECT_EQ(log.texts(), (std::vector<std::string>{"Fake: using 0 GPI's and 2 GPO's", "Fake: shutting down GPIO driver."}));
}

TEST_F(Gpio, ExpressionFunctions)
{
    ASSERT_EQ(drv_generic_gpio_init("Display:Fake", "Fake"), 0);
    fake_text_clear_log();
    // The rows run in order on one driver, so a result can depend on the rows before it. GPO(1, 5)
    // hands 5 to the hook yet yields 1, and 0.9 is cut to 0, not rounded.
    struct Case {
        const char *expr, *result;
        std::vector<std::pair<int, int>> sets;
        std::vector<std::string> messages;
    } cases[] = {
        {"LCD::GPO(1, 1)", "1", {{0, 1}}, {}},
        {"LCD::GPO(1)", "1", {}, {}},
        {"LCD::GPO(1, 1)", "1", {}, {}},  // unchanged: the hook is not called
        {"LCD::GPO(1, 5)", "1", {{0, 5}}, {}},
        {"LCD::GPO(1, 0.9)", "0", {{0, 0}}, {}},
        {"LCD::GPO(3)", "", {}, {"Fake::GPO(3): GPO out of range (1..2)"}},
        {"LCD::GPO(0, 1)", "", {}, {"Fake::GPO(0): GPO out of range (1..2)"}},
        {"LCD::GPO()", "", {}, {"Fake::GPO(): wrong number of parameters"}},
        {"LCD::GPO(1, 2, 3)", "", {}, {"Fake::GPO(): wrong number of parameters"}},
        {"LCD::GPI(1)", "", {}, {"Fake::GPI(1): GPI out of range (1..0)"}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.expr);
        fake_text_clear_log();
        MessageCapture log;
        EXPECT_EQ(eval_text(k.expr), k.result);
        EXPECT_EQ(sets(), k.sets);
        EXPECT_EQ(log.texts(), k.messages);
    }
    MessageCapture log;
    // The direct call counts from 0 but its message from 1, so argument 0 is reported as
    // gpio_get(1).
    EXPECT_EQ(drv_generic_gpio_get(0), -1);
    EXPECT_EQ(log.texts(), std::vector<std::string>{"Fake: gpio_get(1): GPI out of range (0..0)"});
}

TEST_F(Gpio, InputsReadThroughTheHook)
{
    GPIS = 2;
    drv_generic_gpio_real_get = [](const int num) { return num == 1 ? 7 : 0; };
    ASSERT_EQ(drv_generic_gpio_init("Display:Fake", "Fake"), 0);
    EXPECT_EQ(eval_number("LCD::GPI(2)"), 7);
    EXPECT_EQ(eval_number("LCD::GPI(1)"), 0);
    // TearDown resets GPOS but not GPIS, so the test puts it back itself.
    GPIS = 0;
}

TEST_F(Gpio, WidgetSetsItsOutputOnlyWhenTheValueChanged)
{
    ConfigFile conf("Widget Led {\n  class 'gpo'\n  expression x\n  update 100\n}\n"
                    "Widget Far {\n  class 'gpo'\n  expression 1\n  update 100\n}\n");
    SetVariableNumeric("x", 1);
    ASSERT_EQ(drv_generic_gpio_init("Display:Fake", "Fake"), 0);
    fake_text_clear_log();
    ASSERT_EQ(widget_add("Led", PLACE_GPO, 0, 1, 0), 0);  // gpo2
    // Adding the widget draws it at once, before a timer pass: x is 1, so hook number 1 gets 1.
    EXPECT_EQ(sets(), (std::vector<std::pair<int, int>>{{1, 1}}));

    struct Step {
        double x;
        std::vector<std::pair<int, int>> sets;
    } steps[] = {
        {1, {}},
        {1, {}},
        {5, {{1, 5}}},
        {5, {{1, 5}}},  // 5 never equals the stored 1
        {0, {{1, 0}}},
        {0, {}},
    };
    for (const Step &s : steps) {
        fake_text_clear_log();
        SetVariableNumeric("x", s.x);
        clock.advance(100);
        pass();
        EXPECT_EQ(sets(), s.sets) << "x=" << s.x;
    }

    MessageCapture log;
    ASSERT_EQ(widget_add("Far", PLACE_GPO, 0, 2, 0), 0);  // gpo3 of two
    clock.advance(100);
    pass();
    // One message comes from the draw on adding, the other from the timer pass 100 ms later.
    EXPECT_EQ(log.texts(), (std::vector<std::string>{"Fake: gpio_draw(3): GPO out of range (0..2)",
                                                     "Fake: gpio_draw(3): GPO out of range (0..2)"}));
}

}  // namespace
