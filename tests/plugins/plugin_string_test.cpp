/*
 * Runs the string functions through the evaluator and compares their results as text, including
 * arguments outside the string's range. Captured messages separate quiet edge cases from wrong
 * parameter counts, which are reported.
 */
#include "plugins/plugin_string.h"

#include <gtest/gtest.h>

#include "expr/evaluator.h"
#include "support/messages.h"
#include "support/plugin_env.h"

namespace {

struct PluginString : PluginTest<plugin_init_string, plugin_exit_string> {};

TEST_F(PluginString, Functions)
{
    // Substr drops fractions, so 1.9 and 2.9 act as 1 and 2 and give "bc". A negative start
    // becomes 0 with the length kept, so -3, 2 gives "ab"; a huge length is cut at the end of the
    // string.
    const struct {
        const char *expr;
        const char *text;
    } cases[] = {
        {"strlen('hello')", "5"},
        {"strlen('')", "0"},
        {"strlen(123)", "3"},
        {"strupper('abc-Xy z\344')", "ABC-XY Z\344"},
        {"strstr('hello', 'll')", "2"},
        {"strstr('hello', 'x')", "-1"},
        {"strstr('hello', '')", "0"},
        {"strstr('hello', 'hello!')", "-1"},
        {"substr('abcdef', 2)", "cdef"},
        {"substr('abcdef', 2, 3)", "cde"},
        {"substr('abcdef', 4, 10)", "ef"},
        {"substr('abcdef', 10)", ""},
        {"substr('abcdef', 6)", ""},
        {"substr('abcdef', 1, -2)", ""},
        {"substr('abcdef', -3, 2)", "ab"},
        {"substr('abcdef', 1.9, 2.9)", "bc"},
        {"substr('abcdef', 10^30)", ""},
        {"substr('abcdef', 0, 10^30)", "abcdef"},
    };
    MessageCapture cap;
    for (const auto &c : cases)
        EXPECT_EQ(eval_text(c.expr), c.text) << c.expr;
    EXPECT_TRUE(cap.texts(0).empty());
}

TEST_F(PluginString, SubstrWrongCount)
{
    MessageCapture cap;
    // Too few and too many parameters both fail, and the message is repeated for each bad call.
    EXPECT_EQ(eval_text("substr('abc')"), "");
    EXPECT_EQ(eval_text("substr('abc', 1, 1, 1)"), "");
    EXPECT_EQ(cap.texts(0), (std::vector<std::string>{"substr(): wrong number of parameters",
                                                      "substr(): wrong number of parameters"}));
}

}  // namespace
