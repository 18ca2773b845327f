/*
 * Covers the driver list, the refusal of unknown names, and the display geometry that expressions
 * can read. DROWS, DCOLS, XRES, YRES, LROWS and LCOLS are globals shared by the tests, so a test
 * that changes them has to put them back.
 */
#include "daemon/drv.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drivers/drv_generic.h"
#include "expr/evaluator.h"
#include "support/messages.h"
#include "support/plugin_env.h"

namespace {

TEST(Drv, ListNamesEveryDriverAndModel)
{
    testing::internal::CaptureStdout();
    EXPECT_EQ(drv_list(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "available display drivers:\n"
              "   HD44780             : generic Noritake Soekris HD66712 LCM-162 \n"
              "   SSD1306             : SSD1306 SH1106 \n");
}

TEST(Drv, UnknownDriverIsCaseSensitive)
{
    MessageCapture cap;
    EXPECT_EQ(drv_init("Display:LCD", "hd44780", 1), -1);
    // An empty name is refused like a wrong one and leaves a gap of nothing between the
    // parentheses of the message.
    EXPECT_EQ(drv_init("Display:LCD", "", 1), -1);
    const std::string hint = "'velmora -l' lists the drivers built in; Display:LCD.Driver names one, in single quotes";
    EXPECT_EQ(cap.texts(), (std::vector<std::string>{"drv_init(hd44780) failed: no such driver", hint,
                                                     "drv_init() failed: no such driver", hint}));
    EXPECT_EQ(drv_quit(1), 0);  // nothing was started
}

TEST(Drv, GeometryBeforeTheDriverStarts)
{
    EXPECT_EQ(DROWS, 4);
    EXPECT_EQ(DCOLS, 20);
    EXPECT_EQ(XRES, 6);
    EXPECT_EQ(YRES, 8);
    EXPECT_EQ(LROWS, 0);
    EXPECT_EQ(LCOLS, 0);
}

TEST(DrvGeneric, FunctionsReadTheCurrentGeometry)
{
    ASSERT_EQ(drv_generic_init(), 0);
    // Saved because GeometryBeforeTheDriverStarts expects the starting values, whichever test runs
    // first.
    int saved[] = {DROWS, DCOLS, XRES, YRES, LROWS, LCOLS};
    DROWS = 2, DCOLS = 16, XRES = 5, YRES = 8, LROWS = 2, LCOLS = 16;
    const struct {
        const char *expr;
        double value;
    } cases[] = {
        {"LCD::height()", 2},
        {"LCD::width()", 16},
        {"LCD::xres()", 5},
        {"LCD::yres()", 8},
        {"Layout::height()", 2},
        {"Layout::width()", 16},
    };
    for (const auto &c : cases)
        EXPECT_EQ(eval_number(c.expr), c.value) << c.expr;

    // A compiled tree sees later growth of the layout.
    void *tree = nullptr;
    ASSERT_EQ(Compile("Layout::width()", &tree), 0);
    // Changed after compiling: a tree that had stored the width as a constant would still give 16.
    LCOLS = 24;
    RESULT r = {0, 0, 0.0, nullptr};
    Eval(tree, &r);
    EXPECT_EQ(R2N(&r), 24);
    // The result and the tree are released separately, each by its own call.
    DelResult(&r);
    DelTree(tree);

    DROWS = saved[0], DCOLS = saved[1], XRES = saved[2], YRES = saved[3], LROWS = saved[4], LCOLS = saved[5];
}

}  // namespace
