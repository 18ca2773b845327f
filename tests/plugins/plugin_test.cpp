#include "plugins/plugin.h"

#include <gtest/gtest.h>

#include <string>

#include "expr/evaluator.h"
#include "support/config_file.h"
#include "support/messages.h"
#include "support/plugin_env.h"

namespace {

// Every built-in plugin is reachable through the registry, and its exit clears both tables.
TEST(PluginRegistry, InitRegistersAndExitReleases)
{
    // p reads Pi before the math plugin has set it: cfg starts first
    ConfigFile conf("Variables {\n  p Pi\n  v 5\n}\n");
    ASSERT_EQ(conf.status(), 0);
    EXPECT_EQ(plugin_init(), 0);
    const struct {
        const char *expr;
        const char *text;
    } cases[] = {
        {"cfg('Variables.v')", "5"},
        {"v", "5"},
        {"p", ""},
        {"floor(Pi)", "3"},
        {"strlen('abc')", "3"},
        {"test::onoff(9)", "-1"},
        {"strftime('', time())", ""},
        {"sample::answer()", "42"},
    };
    {
        MessageCapture cap;
        for (const auto &c : cases)
            EXPECT_EQ(eval_text(c.expr), c.text) << c.expr;
        EXPECT_TRUE(cap.texts(0).empty()) << ::testing::PrintToString(cap.texts(0));
    }

    plugin_exit();
    MessageCapture cap;
    EXPECT_EQ(eval_text("Pi"), "");
    EXPECT_EQ(eval_text("v"), "");
    eval_text("sample::answer()");
    ASSERT_FALSE(cap.texts(0).empty());
    EXPECT_EQ(cap.texts(0)[0].rfind("Evaluator: unknown function 'sample::answer'", 0), 0u) << cap.texts(0)[0];
}

}  // namespace
