/*
 * Checks how icon widgets turn rows of '*' and '.' into bitmaps and how they step through them. A
 * replaced draw callback stores the row and the current map of each draw, so an animation becomes
 * a list of map numbers. Most cases run one widget through start() and stop(); the sharing case
 * registers the class and places two widgets of one name. Time moves in two steps: the clock is
 * advanced, then pass() lets the due timers run.
 */
#include "widgets/widget_icon.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/timer.h"
#include "drivers/drv.h"
#include "support/config_file.h"
#include "support/messages.h"
#include "support/plugin_env.h"
#include "support/widget_env.h"

namespace {

struct Drawn {
    int row, curmap;
};
std::vector<Drawn> drawn;

int record(WIDGET *W)
{
    drawn.push_back({W->row, ((WIDGET_ICON *)W->data)->curmap});
    return 0;
}

class IconWidget : public WidgetTest<WIDGET_ICON> {
protected:
    void SetUp() override
    {
        drawn.clear();
        // Eight matches the stride with which the parsing test cuts bitmap into maps.
        YRES = 8;
        use(Widget_Icon, record);
    }
    WIDGET_ICON *start() { return WidgetTest::start("I"); }
    std::vector<int> maps()
    {
        std::vector<int> m;
        for (const Drawn &d : drawn) m.push_back(d.curmap);
        return m;
    }
};

// '|' separates the maps and the leftmost pixel is the highest bit, so '*...*' is binary 10001, or
// 17. The row with the most maps sets maxmap, and rows without an entry for a map stay 0 there.
TEST_F(IconWidget, BitmapParsing)
{
    struct Case {
        const char *rows;
        std::vector<std::vector<unsigned char>> maps;
    } cases[] = {
        {"Bitmap.Row1 '.....|*****'", {{0, 0, 0, 0, 0, 0, 0, 0}, {31, 0, 0, 0, 0, 0, 0, 0}}},
        {"Bitmap.Row1 '*...*'", {{17, 0, 0, 0, 0, 0, 0, 0}}},
        {"Bitmap.Row1 '**********.'", {{0xfe, 0, 0, 0, 0, 0, 0, 0}}},  // the last eight pixels
        {"Bitmap.Row2 '*|.*|**'\nBitmap.Row8 '*'", {{0, 1, 0, 0, 0, 0, 0, 1}, {0, 1, 0, 0, 0, 0, 0, 0}, {0, 3, 0, 0, 0, 0, 0, 0}}},
        {"Bitmap.Row1 ''", {}},
        {"speed 100", {}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.rows);
        ConfigFile conf(std::string("Widget I {\n") + k.rows + "\n}\n");
        WIDGET_ICON *I = start();
        ASSERT_EQ(I->maxmap, (int)k.maps.size());
        for (int m = 0; m < I->maxmap; m++)
            EXPECT_EQ(std::vector<unsigned char>(I->bitmap + 8 * m, I->bitmap + 8 * m + 8), k.maps[(size_t)m]) << m;
        EXPECT_EQ(I->ascii, -1);
        EXPECT_EQ(I->prvmap, -1);
        stop();
    }
}

TEST_F(IconWidget, AnimationStepsEverySpeedMilliseconds)
{
    ConfigFile conf("Widget I {\n  speed 100\n  Bitmap.Row1 '*|**|***'\n}\n");
    start();
    for (int i = 0; i < 4; i++) {
        clock.advance(100);
        pass();
    }
    // The start accounts for the first of the five draws. It already shows map 1, and after map 2
    // the sequence wraps to 0.
    EXPECT_EQ(maps(), (std::vector<int>{1, 2, 0, 1, 2}));
}

TEST_F(IconWidget, SpeedBelowOneMillisecondDrawsOnce)
{
    // below 1 ms there is no timer at all: a 0 ms one-shot would spin the main loop
    for (const char *speed : {"0", "0.5", "-3"}) {
        drawn.clear();
        ConfigFile conf(std::string("Widget I {\n  speed ") + speed + "\n  Bitmap.Row1 '*|**'\n}\n");
        start();
        MessageCapture log;
        clock.advance(1000);
        pass();
        EXPECT_EQ(maps(), std::vector<int>{1}) << speed;
        // Starting at -1 makes the check fail if timer_slots leaves the count unwritten.
        int active = -1;
        timer_slots(&active);
        EXPECT_EQ(active, 0) << speed;
        stop();
    }
}

TEST_F(IconWidget, PlacementsOfOneNameShareTheAnimation)
{
    ConfigFile conf("Widget I {\n  class 'icon'\n  speed 100\n  Bitmap.Row1 '*|**|***'\n}\n");
    ASSERT_EQ(widget_register(&cls), 0);
    ASSERT_EQ(widget_add("I", PLACE_ROWCOL, 1, 0, 0), 0);
    ASSERT_EQ(widget_add("I", PLACE_ROWCOL, 1, 1, 0), 0);
    for (int i = 0; i < 2; i++) {
        clock.advance(100);
        pass();
    }
    // only the owner advances the shared map; the sharer draws it on its own timer
    std::vector<int> owner, sharer;
    for (const Drawn &d : drawn) (d.row == 0 ? owner : sharer).push_back(d.curmap);
    EXPECT_EQ(owner, (std::vector<int>{1, 2, 0}));
    EXPECT_EQ(sharer.size(), 3u);
    // The sharer's later maps depend on which of the two timers runs first in a pass, so just the
    // first map and the number of draws are checked.
    EXPECT_EQ(sharer.front(), 1);
    widget_unregister();  // the record is freed once, by the owner
}

}  // namespace
