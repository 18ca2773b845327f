/*
 * Evaluates expressions that call the sample plugin's functions and compares the results as text,
 * so one table can hold both numeric and string results.
 */
#include "plugins/plugin_sample.h"

#include <gtest/gtest.h>

#include "expr/evaluator.h"
#include "support/plugin_env.h"

namespace {

struct PluginSample : PluginTest<plugin_init_sample, plugin_exit_sample> {};

TEST_F(PluginSample, Functions)
{
    // Quoted numbers are converted, so '1.5' doubles to 3; diff gives the distance, so both
    // argument orders yield 7.
    const struct {
        const char *expr;
        const char *text;
    } cases[] = {
        {"sample::mul2(21)", "42"},
        {"sample::mul2('1.5')", "3"},
        {"sample::mul3(-2)", "-6"},
        {"sample::answer()", "42"},
        {"sample::diff(3, 10)", "7"},
        {"sample::diff(10, 3)", "7"},
        {"sample::length('abcd')", "4"},
        {"sample::upcase('mIx1')", "MIX1"},
        {"sample::concat('a', 1, 'b')", "a1b"},
        {"sample::concat()", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(eval_text(c.expr), c.text) << c.expr;
}

}  // namespace
