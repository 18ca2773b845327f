#include "core/debug.h"

#include <gtest/gtest.h>

#include <string>

#include "core/clock.h"
#include "support/messages.h"

namespace {

// Restores the message flags every test changes.
struct Flags {
    int v = verbose_level, fg = running_foreground, bg = running_background;
    ~Flags()
    {
        verbose_level = v;
        running_foreground = fg;
        running_background = bg;
    }
};

}  // namespace

TEST(Debug, CaptureSeesEveryLevelExactly)
{
    Flags keep;
    verbose_level = 0;
    MessageCapture cap;
    message(0, "cfg: %s", "error");
    message(2, "debug %d", 7);
    ASSERT_EQ(cap.all().size(), 2u);
    EXPECT_EQ(cap.all()[0].level, 0);
    EXPECT_EQ(cap.all()[0].text, "cfg: error");
    EXPECT_EQ(cap.all()[1].level, 2);
    EXPECT_EQ(cap.texts(0), std::vector<std::string>{"cfg: error"});
    EXPECT_TRUE(cap.has("debug 7"));
}

TEST(Debug, LongMessageIsCutTo255)
{
    MessageCapture cap;
    std::string s(300, 'x');
    message(0, "%s", s.c_str());
    ASSERT_EQ(cap.all().size(), 1u);
    EXPECT_EQ(cap.all()[0].text, std::string(255, 'x'));
}

TEST(Debug, LevelFilterAndStreams)
{
    Flags keep;
    running_foreground = 1;  // terminal only: no syslog from a test
    running_background = 0;
    struct Case {
        int verbose;
        const char *out, *err;
    } cases[] = {
        {0, "", "e\n"},
        {1, "i\n", "e\n"},
        {2, "i\nd\n", "e\n"},
    };
    struct timeval start = {1000, 0};
    clock_fake(&start);
    for (const auto &c : cases) {
        clock_advance(10000);  // each case writes the same texts again
        verbose_level = c.verbose;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        message(0, "e");
        message(1, "i");
        message(2, "d");
        message(3, "x");
        std::string out = testing::internal::GetCapturedStdout();
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(out, c.out) << "verbose " << c.verbose;
        EXPECT_EQ(err, c.err) << "verbose " << c.verbose;
    }
    clock_fake(nullptr);
}

TEST(Debug, DetachedWritesNothingToTheTerminal)
{
    Flags keep;
    running_foreground = 0;
    running_background = 1;
    verbose_level = 0;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    message(0, "velmora test: detached message (ignore)");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// A fault met on every update: the same text from the same place reaches the terminal
// once per 10 s, then a line with the number dropped; other texts and places are not held back.
TEST(Debug, RepeatsFromOnePlaceAreHeldBackForTenSeconds)
{
    Flags keep;
    running_foreground = 1;
    running_background = 0;
    verbose_level = 0;
    struct timeval start = {5000, 0};
    clock_fake(&start);
    auto tick = [](int n) { message(0, "exec: command '%s' failed", n < 0 ? "false" : "other"); };
    testing::internal::CaptureStderr();
    for (int i = 0; i < 50; i++) {
        tick(-1);
        message(0, "Evaluator: warning: division by zero");
        clock_advance(100);  // 5 s in all
    }
    tick(1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "exec: command 'false' failed\nEvaluator: warning: division by zero\nexec: command 'other' failed\n");
    testing::internal::CaptureStderr();
    clock_advance(4999);
    tick(-1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    testing::internal::CaptureStderr();
    clock_advance(1);
    tick(-1);
    // the same text from another place is another message
    message(0, "exec: command 'false' failed");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "message repeated 50 times in 10 s: exec: command 'false' failed\n"
              "message repeated 49 times in 10 s: Evaluator: warning: division by zero\n"
              "exec: command 'false' failed\n"
              "exec: command 'false' failed\n");
    {
        // a capture sees every message as its caller wrote it
        MessageCapture cap;
        tick(-1);
        tick(-1);
        EXPECT_EQ(cap.texts().size(), 2u);
    }
    clock_fake(nullptr);
}
