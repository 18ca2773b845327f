/*
 * Writes small text files into a private directory and reads single lines back through
 * file::readline() in the expression evaluator, checking both the returned text and the messages
 * reported. The fixture sets the plugin up before each test and shuts it down afterwards. A test
 * first calls file(), because the path it returns is pasted into the expression that line()
 * evaluates. The last test goes beyond ordinary text files to pipes, devices, directories and
 * symbolic links.
 */
#include "plugins/plugin_file.h"

#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "expr/evaluator.h"
#include "support/messages.h"
#include "support/plugin_env.h"

namespace {

struct ReadLine : ::testing::Test {
    SysrootDir dir;  // only a private temporary directory here: readline takes real paths
    void SetUp() override { plugin_init_file(); }
    void TearDown() override
    {
        plugin_exit_file();
    }
    // Each call writes the same lines.txt, so a second call within a test would replace the first
    // text.
    std::string file(const std::string &text)
    {
        dir.write("/lines.txt", text);
        return dir.path() + "/lines.txt";
    }
    // n goes into the expression without quotes, so "3.9" and "-3" arrive as numbers, not as
    // strings.
    std::string line(const std::string &name, const std::string &n)
    {
        return eval_text("file::readline('" + name + "', " + n + ")");
    }
};

TEST_F(ReadLine, CountsFromOne)
{
    std::string name = file("one\ntwo\r\nthree\n");
    EXPECT_EQ(line(name, "1"), "one");
    EXPECT_EQ(line(name, "2"), "two");
    EXPECT_EQ(line(name, "3.9"), "three");
    MessageCapture messages;
    EXPECT_EQ(line(name, "4"), "");
    EXPECT_EQ(line(name, "0"), "");
    EXPECT_EQ(line(name, "-3"), "");
    EXPECT_EQ(messages.texts(), (std::vector<std::string>{"readline requested line 4 but file only had 3 lines",
                                                          "readline requested line 0 but file only had 0 lines",
                                                          "readline requested line -3 but file only had 0 lines"}));
}

TEST_F(ReadLine, LongLinesAreCutAndTheRestSkipped)
{
    std::string hundred(100, 'x');
    std::string exact(79, 'y');
    std::string name = file(hundred + "\nnext\n" + exact + "\nafter\n" + "a\rb\n" + "last without end");
    EXPECT_EQ(line(name, "1"), std::string(79, 'x'));
    EXPECT_EQ(line(name, "2"), "next");
    EXPECT_EQ(line(name, "3"), exact);
    EXPECT_EQ(line(name, "4"), "after");
    EXPECT_EQ(line(name, "5"), "a");
    EXPECT_EQ(line(name, "6"), "last without end");
}

TEST_F(ReadLine, EmptyLinesAndMissingFile)
{
    std::string name = file("\n\nthird\n");
    // The type is checked as well, because an empty line must still come back as a string.
    EvalResult r = eval_expr("file::readline('" + name + "', 1)");
    EXPECT_EQ(r.type, R_STRING);
    EXPECT_EQ(r.text, "");
    EXPECT_EQ(line(name, "3"), "third");
    MessageCapture messages;
    EXPECT_EQ(line(dir.path() + "/none", "1"), "");
    EXPECT_EQ(messages.texts(), (std::vector<std::string>{"readline couldn't open file '" + dir.path() + "/none'"}));
}

// A path another user replaced must not hang the main loop: a FIFO without a writer, a
// device that never ends a line, a directory, each also behind a symbolic link. Each call
// returns at once with the empty string, and each path is reported once, not per update.
TEST_F(ReadLine, OnlyRegularFilesAreRead)
{
    std::string d = dir.path();
    ASSERT_EQ(mkfifo((d + "/fifo").c_str(), 0600), 0);
    ASSERT_EQ(mkdir((d + "/dir").c_str(), 0700), 0);
    ASSERT_EQ(symlink((d + "/fifo").c_str(), (d + "/to-fifo").c_str()), 0);
    ASSERT_EQ(symlink("/dev/zero", (d + "/to-zero").c_str()), 0);
    std::string regular = file("first\n");
    ASSERT_EQ(symlink(regular.c_str(), (d + "/to-file").c_str()), 0);
    // A null value marks a path that must be refused. Otherwise it is only the beginning of the
    // expected line, since the /proc line goes on with the process name.
    struct Case {
        std::string path;
        const char *value;
    } cases[] = {
        {d + "/fifo", nullptr},
        {d + "/dir", nullptr},
        {"/dev/zero", nullptr},
        {d + "/to-fifo", nullptr},
        {d + "/to-zero", nullptr},
        {"/dev/null", nullptr},
        {regular, "first"},
        {d + "/to-file", "first"},
        {"/proc/self/status", "Name:\t"},
    };
    alarm(10);  // a blocking open or an endless read ends the test here
    for (const Case &c : cases) {
        MessageCapture messages;
        std::string got = line(c.path, "1");
        // Both calls fall into one capture, so a refused path reported on each call would give two
        // messages instead of one.
        EXPECT_EQ(line(c.path, "1"), got);
        if (c.value == nullptr) {
            EXPECT_EQ(got, "") << c.path;
            EXPECT_EQ(messages.texts(),
                      std::vector<std::string>{"readline couldn't open file '" + c.path + "': not a regular file"})
                << c.path;
        } else {
            EXPECT_EQ(got.substr(0, strlen(c.value)), c.value) << c.path;
            EXPECT_EQ(messages.texts(), std::vector<std::string>{}) << c.path;
        }
    }
    alarm(0);
    // reported again once the path has been read in between
    MessageCapture messages;
    std::string moving = d + "/moving";
    // The file does not exist yet, which gives the first message. The successful read below ends
    // that state, so the first call after unlink() reports again and the second stays silent.
    line(moving, "1");
    dir.write("/moving", "x\n");
    EXPECT_EQ(line(moving, "1"), "x");
    ASSERT_EQ(unlink(moving.c_str()), 0);
    line(moving, "1");
    line(moving, "1");
    EXPECT_EQ(messages.texts(), (std::vector<std::string>{"readline couldn't open file '" + moving + "'",
                                                          "readline couldn't open file '" + moving + "'"}));
}

}  // namespace
