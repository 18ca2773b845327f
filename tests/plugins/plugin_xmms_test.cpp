/*
 * Checks what the expression function xmms('key') returns and which messages it logs while the
 * test swaps the status file beneath it. Expressions run through eval_text, and the plugin looks
 * for /tmp/xmms-info below a substitute root, so the real /tmp plays no part. The fixture
 * registers the plugin before a test and removes it afterwards; files, clock and captured messages
 * are then varied between evaluations.
 */
#include "plugins/plugin_xmms.h"

#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "core/sysroot.h"
#include "expr/evaluator.h"
#include "support/messages.h"
#include "support/plugin_env.h"

namespace {

struct Xmms : ::testing::Test {
    FakeClock clock;
    void SetUp() override { plugin_init_xmms(); }
    void TearDown() override
    {
        plugin_exit_xmms();
        // StatusFileFromFixture sets the root by hand and does not undo it, so the reset has to
        // happen here.
        sysroot_set(nullptr);
    }
};

TEST_F(Xmms, StatusFileFromFixture)
{
    sysroot_set(VELMORA_FIXTURES "/xmms");
    MessageCapture messages;
    struct Case {
        const char *key;
        const char *value;
    } cases[] = {
        {"Status", "Playing"},
        {"Title", "Artist - Song: Live"},  // split at the first colon, trimmed
        {"Position", "2:03"},
        {"Tunes in playlist", "12"},
        {"File", "/home/user/music/song.mp3"},
        {"Samping Frequency", "44100"},
        {"no separator here", ""},
        {"Album", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(eval_text(std::string("xmms('") + c.key + "')"), c.value) << c.key;
    // Keys that yield an empty text must do so without a message.
    EXPECT_EQ(messages.texts(), std::vector<std::string>{});
}

TEST_F(Xmms, NotRunningAndCacheWindow)
{
    SysrootDir root;
    MessageCapture messages;
    EXPECT_EQ(eval_text("xmms('Status')"), "");
    EXPECT_EQ(eval_text("xmms('Status')"), "");
    const std::string text = "Error: Cannot open XMMS-Info Stream! Is XMMS started?";
    EXPECT_EQ(messages.texts(), (std::vector<std::string>{text})) << "once per path";

    root.write("/tmp/xmms-info", "Status: Playing\n");
    // No time has passed since the failed lookups: a failure is not cached.
    EXPECT_EQ(eval_text("xmms('Status')"), "Playing");
    root.write("/tmp/xmms-info", "Status: Paused\n");
    EXPECT_EQ(eval_text("xmms('Status')"), "Playing") << "same instant: still fresh";
    // At an age of 200 the cached text still counts; at 201 the file is read again.
    clock.advance(200);
    EXPECT_EQ(eval_text("xmms('Status')"), "Playing");
    clock.advance(1);
    EXPECT_EQ(eval_text("xmms('Status')"), "Paused");
}

TEST_F(Xmms, FifoInTmpIsRefusedOnce)
{
    // anyone may create /tmp/xmms-info: a FIFO there must not stop the display
    SysrootDir root;
    // Writing a file creates the tmp directory that mkfifo needs.
    root.write("/tmp/keep", "");
    ASSERT_EQ(mkfifo((root.path() + "/tmp/xmms-info").c_str(), 0600), 0);
    MessageCapture messages;
    // Opening a FIFO can block for want of a writer; SIGALRM then ends the run.
    alarm(10);
    EXPECT_EQ(eval_text("xmms('Status')"), "");
    clock.advance(201);
    EXPECT_EQ(eval_text("xmms('Status')"), "");
    alarm(0);
    EXPECT_EQ(messages.texts(), std::vector<std::string>{"xmms: /tmp/xmms-info is not a regular file"});
}

TEST_F(Xmms, LongLinesAreCut)
{
    SysrootDir root;
    // the rest of a long line must not come back as a line of its own
    root.write("/tmp/xmms-info", "Title: " + std::string(250, 't') + " Fake: value\nStatus: Stopped\n");
    // The line keeps 199 characters: 7 of "Title: " and 192 of the value.
    EXPECT_EQ(eval_text("xmms('Title')"), std::string(192, 't'));
    EXPECT_EQ(eval_text("xmms('Fake')"), "");
    EXPECT_EQ(eval_text("xmms('Status')"), "Stopped");
}

}  // namespace
