/*
 * Evaluates expressions that use the math plugin's functions and constants and compares the
 * results with tables of expected values. Numbers are compared as doubles, while decode() is
 * checked for its text, its result type and the messages it logs.
 */
#include "plugins/plugin_math.h"

#include <math.h>

#include <gtest/gtest.h>

#include "expr/evaluator.h"
#include "support/messages.h"
#include "support/plugin_env.h"

namespace {

struct PluginMath : PluginTest<plugin_init_math, plugin_exit_math> {};

TEST_F(PluginMath, Numbers)
{
    // min('3', '10') gives 3 because the strings are compared as numbers; as text, '10' would sort
    // first.
    const struct {
        const char *expr;
        double value;
    } cases[] = {
        {"min(1, 2)", 1},
        {"min(2, 1)", 1},
        {"max(1, 2)", 2},
        {"max(2, 1)", 2},
        {"ceil(-1.5)", -1},
        {"floor(-1.5)", -2},
        {"log(1000)", 3},
        {"ln(e)", 1},
        {"sqrt(16)", 4},
        {"exp(0)", 1},
        {"sin(0)", 0},
        {"cos(0)", 1},
        {"tan(0)", 0},
        {"Pi", 3.141592653589793},
        {"e", 2.718281828459045},
        {"min('3', '10')", 3},
    };
    for (const auto &c : cases)
        EXPECT_DOUBLE_EQ(eval_number(c.expr), c.value) << c.expr;
}

TEST_F(PluginMath, OutOfDomainAndNaN)
{
    EXPECT_TRUE(isnan(eval_number("sqrt(-1)")));
    EXPECT_TRUE(isinf(eval_number("ln(0)")));
    // With a NaN either way the second argument wins.
    EXPECT_DOUBLE_EQ(eval_number("min(sqrt(-1), 5)"), 5);
    // Every ordered comparison with NaN is false, so argument order decides: NaN first gives 5,
    // NaN second gives NaN.
    EXPECT_DOUBLE_EQ(eval_number("max(sqrt(-1), 5)"), 5);
    EXPECT_TRUE(isnan(eval_number("max(5, sqrt(-1))")));
}

TEST_F(PluginMath, Decode)
{
    // The index is truncated towards zero, so -0.5 picks 'a' and 1.9 picks 'b'. An index of -1,
    // one past the last choice, or NaN gives empty text.
    const struct {
        const char *expr;
        const char *text;
        int type;
    } cases[] = {
        {"decode(1, 'a', 'b', 'c')", "b", R_STRING},
        {"decode(3, 'a', 'b', 'c')", "", R_STRING},
        {"decode(-1, 'a', 'b')", "", R_STRING},
        {"decode(-0.5, 'a', 'b')", "a", R_STRING},
        {"decode(1.9, 'a', 'b')", "b", R_STRING},
        {"decode(0, 7, 'b')", "7", R_NUMBER},  // the argument keeps its type
        {"decode(sqrt(-1), 'a', 'b')", "", R_STRING},
    };
    MessageCapture cap;
    for (const auto &c : cases) {
        EvalResult r = eval_expr(c.expr);
        EXPECT_EQ(r.text, c.text) << c.expr;
        // Masking with c.type leaves just the expected bit, so other flags in r.type do not fail
        // the case.
        EXPECT_EQ(r.type & (R_NUMBER | R_STRING) & c.type, c.type) << c.expr;
    }
    // A bad index is silent; a call without choices is what gets reported.
    EXPECT_TRUE(cap.texts(0).empty());

    EXPECT_EQ(eval_text("decode(0)"), "");
    EXPECT_EQ(eval_text("decode()"), "");
    EXPECT_EQ(cap.texts(0), (std::vector<std::string>{"decode(): wrong number of parameters",
                                                      "decode(): wrong number of parameters"}));
}

}  // namespace
