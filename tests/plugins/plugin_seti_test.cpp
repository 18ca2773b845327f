/*
 * Checks how the Seti plugin finds its directory in the configuration, reads values out of
 * state.sah there, and reports failures. The fixture registers the plugin before a test loads its
 * configuration, so the directory has to be picked up after init, and each test loads a ConfigFile
 * before its first evaluation. Messages are captured because a failure otherwise shows only as
 * empty text.
 */
#include "plugins/plugin_seti.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/cfg.h"
#include "core/sysroot.h"
#include "expr/evaluator.h"
#include "support/config_file.h"
#include "support/messages.h"
#include "support/plugin_env.h"

namespace {

struct Seti : ::testing::Test {
    FakeClock clock;
    void SetUp() override { plugin_init_seti(); }
    void TearDown() override
    {
        plugin_exit_seti();
    }
    static std::string conf(const std::string &dir) { return "Plugin Seti {\n  Directory '" + dir + "'\n}\n"; }
};

TEST_F(Seti, StateFileFromFixture)
{
    // no trailing slash: the file is looked for in the directory all the same
    ConfigFile file(conf(VELMORA_FIXTURES "/seti"));
    ASSERT_EQ(file.status(), 0);
    MessageCapture messages;
    struct Case {
        const char *key;
        const char *value;
    } cases[] = {
        {"prog", "0.456789"},
        {"cr", "1.234567e-01"},
        {"ncfft", "40"},
        {"cpu", "12345.678"},
        {"bar", ""},
        {"<active_result>", ""},
        {"missing", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(eval_text(std::string("seti('") + c.key + "')"), c.value) << c.key;
    EXPECT_EQ(messages.texts(), std::vector<std::string>{});
}

TEST_F(Seti, CacheWindowAndMissingFile)
{
    SysrootDir root;
    ConfigFile file(conf("/var/lib/seti/"));
    MessageCapture messages;
    EXPECT_EQ(eval_text("seti('prog')"), "");
    EXPECT_EQ(eval_text("seti('prog')"), "");
    EXPECT_EQ(messages.texts(), (std::vector<std::string>{
                                    "fopen(/var/lib/seti/state.sah) failed: No such file or directory"}))
        << "once per path";
    // The failed open is not cached: with the clock unmoved, the file just written is read by the
    // very next evaluation.
    root.write("/var/lib/seti/state.sah", "prog=0.1\n");
    EXPECT_EQ(eval_text("seti('prog')"), "0.1");
    root.write("/var/lib/seti/state.sah", "prog=0.2\n");
    // The window includes its last millisecond: at 100 ms the old 0.1 is still served, at 101 ms
    // the file is read again.
    clock.advance(100);
    EXPECT_EQ(eval_text("seti('prog')"), "0.1");
    clock.advance(1);
    EXPECT_EQ(eval_text("seti('prog')"), "0.2");
}

TEST_F(Seti, BadDirectoryTurnsThePluginOff)
{
    struct Case {
        std::string text;
        std::string message;
    } cases[] = {
        {"", "no 'Plugin:Seti.Directory' entry from %s\n"},
        {conf(""), "no 'Plugin:Seti.Directory' entry from %s\n"},
        // a value this long comes from an expression, here a variable
        {"Plugin Seti {\n  Directory dir\n}\n", "entry 'Plugin:Seti.Directory' too long from %s!\n"},
    };
    // One slash plus 244 letters makes 245 characters, one more than the plugin accepts.
    SetVariableString("dir", ("/" + std::string(244, 's')).c_str());
    for (const Case &c : cases) {
        ConfigFile file(c.text.empty() ? "Display 'x'\n" : c.text);
        ASSERT_EQ(file.status(), 0);
        std::string expected = c.message;
        // The expected message carries the path of the configuration file, which is known only
        // once the file object exists.
        expected.replace(expected.find("%s"), 2, file.path());
        MessageCapture messages;
        EXPECT_EQ(eval_text("seti('prog')"), "");
        EXPECT_EQ(eval_text("seti('prog')"), "");
        EXPECT_EQ(messages.texts(), std::vector<std::string>{expected});
        // The restart lets the next row begin from a fresh state; without it the plugin would stay
        // off and report nothing new.
        plugin_exit_seti();
        plugin_init_seti();
    }
    // 244 characters still fit
    SysrootDir root;
    std::string dir = "/" + std::string(243, 's');
    root.write(dir + "/state.sah", "prog = 0.9\n");
    SetVariableString("dir", dir.c_str());
    ConfigFile file("Plugin Seti {\n  Directory dir\n}\n");
    EXPECT_EQ(eval_text("seti('prog')"), "0.9");
}

}  // namespace
