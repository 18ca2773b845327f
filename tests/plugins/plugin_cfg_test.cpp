/*
 * Checks how the Variables section of a configuration becomes evaluator variables at plugin init,
 * and how cfg() evaluates other keys on demand. The configuration has to be loaded before
 * plugin_init_cfg() runs, so each test does both itself and the fixture only cleans up. Messages
 * are compared along with values, since skipped, failing and masked entries show mainly there. The
 * last test covers the limits on cfg() calls that lead back into cfg().
 */
#include "plugins/plugin_cfg.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/cfg.h"
#include "core/debug.h"
#include "expr/evaluator.h"
#include "support/config_file.h"
#include "support/messages.h"
#include "support/plugin_env.h"

namespace {

struct PluginCfg : ::testing::Test {
    void TearDown() override
    {
        plugin_exit_cfg();
    }
};

TEST_F(PluginCfg, VariablesInKeyOrder)
{
    // The file order is s, b, a, but b needs a. It gets 4 because the entries are evaluated in key
    // order, a first.
    ConfigFile conf("Variables {\n  s 'x'\n  b a*2\n  a 1+1\n}\n");
    ASSERT_EQ(conf.status(), 0);
    MessageCapture cap;
    plugin_init_cfg();
    EXPECT_EQ(eval_text("a"), "2");
    EXPECT_EQ(eval_text("b"), "4");
    EXPECT_EQ(eval_text("s"), "x");
    EXPECT_EQ(cap.texts(), (std::vector<std::string>{"plugin_cfg: Variable a = '2' (2)",
                                                     "plugin_cfg: Variable b = '4' (4)",
                                                     "plugin_cfg: Variable s = 'x' (0)"}));
}

TEST_F(PluginCfg, LaterVariableIsStillEmpty)
{
    ConfigFile conf("Variables {\n  a b*2\n  b 1+1\n  Pie Pi+0\n}\n");
    ASSERT_EQ(conf.status(), 0);
    plugin_init_cfg();
    // a was computed once, when b had no value yet, and is not computed again after b becomes 2.
    EXPECT_EQ(eval_text("a"), "0");
    EXPECT_EQ(eval_text("b"), "2");
    EXPECT_EQ(eval_text("Pie"), "0");  // the math plugin has not set Pi yet
}

TEST_F(PluginCfg, SkippedAndFailingEntries)
{
    // One entry of each kind that yields no variable: no value, a nested section, and a function
    // nobody has registered here. The last entry shows that evaluation goes on after them.
    ConfigFile conf("Variables {\n  empty\n  inner {\n    x 1\n  }\n  root sqrt(4)\n  ok 3\n}\n");
    ASSERT_EQ(conf.status(), 0);
    MessageCapture cap;
    plugin_init_cfg();
    std::vector<std::string> errors = cap.texts(0);
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0], "ignoring variable 'inner.x' from " + conf.path() + ": structures not allowed");
    // rfind() from position 0 compares the start of the message only; the rest of its wording is
    // left open.
    EXPECT_EQ(errors[1].rfind("Evaluator: unknown function 'sqrt'", 0), 0u) << errors[1];
    EXPECT_EQ(eval_text("root"), "");
    EXPECT_EQ(eval_text("ok"), "3");
    EXPECT_EQ(eval_text("empty"), "");
}

TEST_F(PluginCfg, VariableThatDoesNotCompile)
{
    // The number 1 is already a complete expression, so the 2 after it is garbage and the variable
    // is not set.
    ConfigFile conf("Variables {\n  bad 1 2\n}\n");
    ASSERT_EQ(conf.status(), 0);
    MessageCapture cap;
    plugin_init_cfg();
    EXPECT_EQ(cap.texts(), (std::vector<std::string>{"Evaluator: syntax error in <1 2>: garbage <2>",
                                                     "error evaluating variable 'bad' from " + conf.path()}));
    EXPECT_EQ(eval_text("bad"), "");
}

TEST_F(PluginCfg, SecretVariablesAreMasked)
{
    // Masking goes by the variable's name, in any letter case, and not by its value: shown holds
    // the same text and is printed. The syntax error must mask its excerpts too.
    ConfigFile conf("Variables {\n  pass 'secret'\n  Password2 'secret' 1\n  shown 'secret'\n}\n");
    ASSERT_EQ(conf.status(), 0);
    MessageCapture cap;
    plugin_init_cfg();
    EXPECT_EQ(eval_text("pass"), "secret");
    EXPECT_EQ(cap.texts(), (std::vector<std::string>{"plugin_cfg: Variable pass = '***'",
                                                     "Evaluator: syntax error in <***>: garbage <***>",
                                                     "error evaluating variable 'Password2' from " + conf.path(),
                                                     "plugin_cfg: Variable shown = 'secret' (0)"}));
}

TEST_F(PluginCfg, CfgFunctionEvaluatesKeys)
{
    // Display is both a plain key and the name of a section; the section is addressed as
    // 'Display:LCD'.
    ConfigFile conf("Display 'LCD'\nNum 2*3\nDisplay LCD {\n  Size '20x4'\n}\n");
    ASSERT_EQ(conf.status(), 0);
    plugin_init_cfg();
    EXPECT_EQ(eval_text("cfg('Display')"), "LCD");
    EXPECT_EQ(eval_text("cfg('Num')"), "6");
    EXPECT_EQ(eval_text("cfg('Display:LCD', 'Size')"), "20x4");
    EXPECT_EQ(eval_text("cfg('Display:' . cfg('Display'), 'Size')"), "20x4");
    EXPECT_EQ(eval_text("cfg('missing')"), "");
    EXPECT_EQ(eval_text("cfg()"), "");
}

}  // namespace

// Found by fuzzing: a value that reads itself through cfg() recursed until the stack ran
// out, and one that reads itself twice took time exponential in the nesting.
TEST_F(PluginCfg, SelfReferenceStopsAtNestingAndCallLimits)
{
    // Builds eight calls of cfg() on one key, joined by the concatenation operator.
    auto calls8 = [](const char *key) {
        std::string v;
        for (int i = 0; i < 8; i++)
            v += std::string(i ? " . " : "") + "cfg('" + key + "')";
        return v;
    };
    // a and b call each other, t calls itself eight times, and p, q, r fan out by eight down to
    // the constant s.
    ConfigFile conf("a cfg('b')\nb cfg('a')\nc cfg('d') . 'x'\nd 'y'\n"
                    "t " +
                    calls8("t") + "\np " + calls8("q") + "\nq " + calls8("r") + "\nr " + calls8("s") +
                    "\ns 'z'\n");
    ASSERT_EQ(conf.status(), 0);
    plugin_init_cfg();
    MessageCapture cap;
    EXPECT_EQ(eval_text("cfg('a')"), "");
    // Odd calls read a and even ones b, so the 17th, the first one refused, is at key 'a'.
    EXPECT_EQ(cap.texts(0), (std::vector<std::string>{"cfg(): more than 16 nested calls at key 'a'"}));
    cap.clear();
    // eight calls at each of 16 levels would be 8^16 evaluations: one message, and it ends
    EXPECT_EQ(eval_text("cfg('t')"), "");
    EXPECT_EQ(cap.texts(0), (std::vector<std::string>{"cfg(): more than 16 nested calls at key 't'"}));
    cap.clear();
    // three levels of eight: from the 257th call on every call is refused; 223 of the
    // 512 innermost values were read by then
    EXPECT_EQ(eval_text("cfg('p')"), std::string(223, 'z'));
    // A whole q takes 1 + 8 + 64 = 73 calls. After p itself 255 are left: three whole q (219
    // calls, 192 values), then one q, three whole r (27 calls, 24 values), one r and 7 values,
    // together 223.
    EXPECT_EQ(cap.texts(0), (std::vector<std::string>{"cfg(): more than 256 calls at key 's'"}));
    cap.clear();
    // ordinary nesting is untouched, and every outermost call starts with fresh counts
    EXPECT_EQ(eval_text("cfg('c')"), "yx");
    EXPECT_EQ(eval_text("cfg('c') . cfg('c')"), "yxyx");
    EXPECT_TRUE(cap.texts(0).empty());
}
