#include "plugins/plugin_test.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "expr/evaluator.h"
#include "support/plugin_env.h"

namespace {

struct PluginTest : ::testing::Test {
    void SetUp() override { plugin_init_test(); }
    void TearDown() override
    {
        plugin_exit_test();
    }
    std::vector<double> run(const std::string &expr, int n)
    {
        std::vector<double> out;
        for (int i = 0; i < n; i++)
            out.push_back(eval_number(expr));
        return out;
    }
};

// The slots are process-wide, so every test uses slots of its own.
TEST_F(PluginTest, OnoffAlternatesPerSlot)
{
    EXPECT_EQ(run("test::onoff(0)", 3), (std::vector<double>{-1, 1, -1}));
    EXPECT_EQ(run("test::onoff(10)", 1), (std::vector<double>{1}));     // same slot as 0
    EXPECT_EQ(run("test::onoff(0.95)", 1), (std::vector<double>{-1}));  // rounds up to slot 1
    EXPECT_EQ(run("test::onoff(1)", 1), (std::vector<double>{1}));
    // A negative number takes the positive remainder: -8 is slot 2.
    EXPECT_EQ(run("test::onoff(-8)", 1), (std::vector<double>{-1}));
    EXPECT_EQ(run("test::onoff(2)", 1), (std::vector<double>{1}));
}

TEST_F(PluginTest, BarBounces)
{
    EXPECT_EQ(run("test::bar(5, 10, 0, 3)", 10), (std::vector<double>{3, 6, 9, 9, 6, 3, 0, 0, 3, 6}));
    // -4 takes the positive remainder, slot 6.
    EXPECT_EQ(run("test::bar(-4, 10, 0, 3)", 1), (std::vector<double>{3}));
    EXPECT_EQ(run("test::bar(6, 10, 0, 3)", 1), (std::vector<double>{6}));
}

TEST_F(PluginTest, BarSmallDeltaDoesNotAdvance)
{
    EXPECT_EQ(run("test::bar(7, 10, 4, 0.1)", 2), (std::vector<double>{-1, -1}));
    // A value out of range still turns without a step.
    EXPECT_EQ(run("test::bar(7, 10, 4, 2)", 2), (std::vector<double>{6, 8}));
    EXPECT_EQ(run("test::bar(7, 10, 4, 0)", 1), (std::vector<double>{8}));
}

}  // namespace
