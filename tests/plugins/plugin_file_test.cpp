#include "plugins/plugin_file.h"

#include <cstdio>
#include <string>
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
        DeleteFunctions();
    }
    std::string file(const std::string &text)
    {
        dir.write("/lines.txt", text);
        return dir.path() + "/lines.txt";
    }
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
    EvalResult r = eval_expr("file::readline('" + name + "', 1)");
    EXPECT_EQ(r.type, R_STRING);
    EXPECT_EQ(r.text, "");
    EXPECT_EQ(line(name, "3"), "third");
    MessageCapture messages;
    EXPECT_EQ(line(dir.path() + "/none", "1"), "");
    EXPECT_EQ(messages.texts(), (std::vector<std::string>{"readline couldn't open file '" + dir.path() + "/none'"}));
}

}  // namespace
