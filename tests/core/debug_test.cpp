#include "core/debug.h"

#include <gtest/gtest.h>

#include <string>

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
    for (const auto &c : cases) {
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
