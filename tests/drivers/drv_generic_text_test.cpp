/*
 * Runs the text, icon and bar drawing of the generic text driver against a fake display that logs
 * cursor moves, bytes and glyph definitions. Small wrappers own the widget structures, and a
 * fixture installs a fake of 4 rows by 20 columns before each test. A test readies the bars,
 * adjusts settings such as ICONS, GOTO_COST or INVALIDATE where it needs them, draws, and then
 * checks either the glass contents or the log. Layout and segment table outlive a single draw, so
 * several looping tests quit and install again for each round. Icons and bars share one set of
 * user characters: icons take codes from the top, bars use those below.
 */
#include "drivers/drv_generic_text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "config/cfg.h"
#include "drivers/drv.h"
#include "expr/evaluator.h"
#include "support/config_file.h"
#include "support/fake_text_driver.h"
#include "support/messages.h"
#include "support/plugin_env.h"
#include "widgets/widget_bar.h"
#include "widgets/widget_icon.h"
#include "widgets/widget_text.h"

namespace {

// A text widget as the text layer sees it: a position and a composed field.
struct TextField {
    WIDGET w{};
    WIDGET_TEXT t{};
    char buf[256] = "";
    // Wires the widget to its own members: w.data points at t and t.buffer at buf. A copied
    // TextField would still point into the original, so an instance must stay where it was built.
    TextField(int row, int col)
    {
        w.name = (char *)"T";
        w.row = row;
        w.col = col;
        w.data = &t;
        t.buffer = buf;
    }
    int draw(const char *text)
    {
        // The draw receives only the widget and finds the text through w.data, so buf must be
        // filled first. Text beyond 255 characters is cut.
        snprintf(buf, sizeof(buf), "%s", text);
        return drv_generic_text_draw(&w);
    }
};

// A bar as the bar drawing sees it.
struct Bar {
    WIDGET w{};
    WIDGET_BAR b{};
    // As with TextField, w.data points into this object, so a Bar must not be copied or moved once
    // built. Code that needs many bars keeps pointers to them.
    Bar(int row, int col, DIRECTION dir, int length, int style = 0)
    {
        w.name = (char *)"B";
        w.row = row;
        w.col = col;
        w.data = &b;
        b.direction = dir;
        b.length = length;
        b.style = style;
    }
    // Values are fractions of the whole bar. In a horizontal bar v1 fills the upper half of the
    // cells and v2 the lower half; the "east dual" case below shows this with 0.5 and 0.2.
    int draw(double v1, double v2)
    {
        b.val1 = v1;
        b.val2 = v2;
        return drv_generic_text_bar_draw(&w);
    }
    int draw(double v) { return draw(v, v); }
    // Exactly p1 and p2 pixels of a one-cell bar, whatever the rounding.
    int pixels(int p1, int p2, int res) { return draw((p1 + 0.5) / (res * b.length), (p2 + 0.5) / (res * b.length)); }
};

// An icon that owns its bitmaps. i.bitmap points into maps and w.data at i, so maps must not be
// resized and the object must not be copied while it is in use.
struct Icon {
    WIDGET w{};
    WIDGET_ICON i{};
    std::vector<unsigned char> maps;
    Icon(const char *name, int row, int col, std::vector<unsigned char> bitmaps)
        : maps(std::move(bitmaps))
    {
        w.name = (char *)name;
        w.row = row;
        w.col = col;
        w.data = &i;
        // -1 means no character is assigned yet. The first draw replaces it with a code such as 7,
        // or with -2 when none is left.
        i.ascii = -1;
        i.prvmap = -1;
        // One map is eight bytes, one per pixel row, so 16 bytes make two animation frames.
        i.maxmap = (int)(maps.size() / 8);
        i.bitmap = maps.empty() ? nullptr : maps.data();
        show(1);
    }
    void show(double v)
    {
        // Stores the result directly, as if the visibility expression had already been evaluated:
        // 0 hides the icon and 1 shows it.
        i.visible.result.type = R_NUMBER;
        i.visible.result.number = v;
    }
};

class TextLayer : public testing::Test {
protected:
    void SetUp() override { fake_text_install(4, 20); }
    // The driver quits while the fake is still installed. Several tests have already called quit
    // or remove themselves, so both calls must tolerate being repeated.
    void TearDown() override
    {
        drv_generic_text_quit();
        fake_text_remove();
    }
    // Readies the bars as the HD44780 driver does, with the space and the full block.
    void start(bool full_block = true)
    {
        // A failed ASSERT returns only from this helper; the calling test carries on.
        ASSERT_EQ(drv_generic_text_bar_init(0), 0);
        // The arguments are val1, val2, direction and character code. These fixed segments use no
        // user character, and they are the 2 in the segment counts that tests expect.
        drv_generic_text_bar_add_segment(0, 0, (DIRECTION)255, 32);
        if (full_block) drv_generic_text_bar_add_segment(255, 255, (DIRECTION)255, 255);
        // Drops whatever the setup sent, so later counts cover only the test's own draws.
        fake_text_clear_log();
    }
    // A glass row with the full block as '#' and user characters as their code digit.
    static std::string shown(int row, int from = 0, int n = -1)
    {
        std::string s = fake_text_row(row), out;
        // A negative n means the rest of the row. The loop below also stops at the end of the row,
        // so a larger n is harmless.
        if (n < 0) n = (int)s.size() - from;
        for (int i = from; i < from + n && i < (int)s.size(); i++) {
            // Codes 0 to 9 become digits, so a user character 0 and a written '0' look alike in
            // the result. Tests that need the exact code read fake_text_row instead.
            unsigned char c = (unsigned char)s[(size_t)i];
            out += c == 255 ? '#' : (c < 10 ? (char)('0' + c) : (char)c);
        }
        return out;
    }
};

TEST_F(TextLayer, SteadyScreenSendsNothingAndOneChangeOneMoveOneByte)
{
    start();
    TextField a(0, 0), b(1, 5), c(3, 10);
    a.draw("CPU 42%");
    b.draw("up 3 days");
    c.draw("eth0");
    EXPECT_EQ(shown(0), "CPU 42%             ");
    EXPECT_EQ(shown(1), "     up 3 days      ");
    EXPECT_EQ(fake_text_gotos(), 3);

    fake_text_clear_log();
    a.draw("CPU 42%");
    b.draw("up 3 days");
    c.draw("eth0");
    // The same text gives the same layout, and cells that already match the glass cost neither a
    // move nor a byte.
    EXPECT_EQ(fake_text_gotos(), 0);
    EXPECT_EQ(fake_text_bytes(), 0);

    a.draw("CPU 43%");
    ASSERT_EQ(fake_text_writes().size(), 1u);
    EXPECT_EQ(fake_text_writes()[0].row, 0);
    // In "CPU 42%" the digit 2 stands at column 5, the only cell that differs from "CPU 43%".
    EXPECT_EQ(fake_text_writes()[0].col, 5);
    EXPECT_EQ(fake_text_writes()[0].data, "3");
}

// A gap of unchanged cells is sent along when it is no longer than GOTO_COST; a longer one ends
// the run and costs a new move. With cost 1, "abc" to "xbz" bridges one cell and stays one run,
// while "abcd" to "xbcz" has a gap of two and splits into x at 0 and z at 3.
TEST_F(TextLayer, RunsBridgeAtMostGotoCostUnchangedCharacters)
{
    struct Case {
        int cost;
        const char *before, *after;
        std::vector<std::pair<int, std::string>> runs;  // column, bytes
    } cases[] = {
        {1, "ab", "xy", {{0, "xy"}}},
        {1, "abc", "xbz", {{0, "xbz"}}},
        {1, "abcd", "xbcz", {{0, "x"}, {3, "z"}}},
        {0, "abc", "xbz", {{0, "x"}, {2, "z"}}},
        {2, "abcd", "xbcz", {{0, "xbcz"}}},
        {1, "abcdefgh", "abXdeYgh", {{2, "X"}, {5, "Y"}}},
        {1, "abcdef", "abcdef", {}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(std::string(k.before) + " -> " + k.after + " cost " + std::to_string(k.cost));
        // Each round ends with quit, so the display and the bar segments have to be set up again
        // before the next.
        fake_text_install(4, 20);
        start();
        GOTO_COST = k.cost;
        TextField f(2, 3);
        f.draw(k.before);
        fake_text_clear_log();
        f.draw(k.after);
        std::vector<std::pair<int, std::string>> got;
        for (const FakeWrite &w : fake_text_writes()) {
            EXPECT_EQ(w.row, 2);
            // Columns in the table count from the start of the field, which sits at column 3.
            got.push_back({w.col - 3, w.data});
        }
        EXPECT_EQ(got, k.runs);
        drv_generic_text_quit();
    }
}

// The layout may be larger than the glass: it grows to cover each widget, while output is clipped
// to the display's real size.
TEST_F(TextLayer, LayoutGrowsBeyondTheDisplayAndNothingOutsideIsWritten)
{
    start();
    TextField past(3, 30), edge(0, 17);
    past.draw("hidden");
    EXPECT_EQ(fake_text_gotos(), 0);
    EXPECT_EQ(LROWS, 4);
    // Six characters from column 30 need 36 columns. Row 3 already exists, so the row count stays
    // 4.
    EXPECT_EQ(LCOLS, 36);
    EXPECT_EQ(eval_number("Layout::width()"), 36);
    EXPECT_EQ(eval_number("LCD::width()"), 20);

    edge.draw("abcdefgh");
    ASSERT_EQ(fake_text_writes().size(), 1u);
    EXPECT_EQ(fake_text_writes()[0].col, 17);
    // Columns 17 to 19 are the last three on the glass, so only "abc" of the eight characters is
    // sent.
    EXPECT_EQ(fake_text_writes()[0].data, "abc");

    TextField below(6, 0);
    below.draw("x");
    EXPECT_EQ(LROWS, 7);
    // Row 6 makes the layout 7 rows high but lies below the glass, so the count still holds just
    // the move made for edge.
    EXPECT_EQ(fake_text_gotos(), 1);
}

// Reallocation must carry old cells over to their row and column under the new width. If it lost
// "hello", the bar's full blit would send a second write that blanks row 0.
TEST_F(TextLayer, GrowingKeepsWhatOtherWidgetsDrew)
{
    start();
    TextField top(0, 0);
    top.draw("hello");
    TextField far(5, 25);
    far.draw("x");  // the layout is reallocated
    fake_text_clear_log();
    Bar bar(1, 0, DIR_EAST, 2);
    bar.draw(1.0);  // blits the whole layout
    ASSERT_EQ(fake_text_writes().size(), 1u);
    EXPECT_EQ(fake_text_writes()[0].row, 1);
    EXPECT_EQ(shown(0), "hello               ");
}

// A field that starts left of the layout loses its leading characters: from column -3, "abc" falls
// outside and "d" lands in column 0. A row above the layout draws nothing and still returns 0,
// because clipping is not an error.
TEST_F(TextLayer, NegativePositionsAreClippedNotWritten)
{
    start();
    TextField left(0, -3);
    left.draw("abcdef");
    EXPECT_EQ(shown(0), "def                 ");
    TextField above(-1, 0);
    EXPECT_EQ(above.draw("zzz"), 0);
    EXPECT_EQ(shown(0), "def                 ");
}

// A line is centred at (cols - length) / 2 and left out when it is too long or its row does not
// exist. The 16-character banner lines start at column 2 of 20, and a 12-character message at
// column 4. On 1x8 nothing fits and the result is 0; on 3x8 the banner is skipped but the
// 7-character message still goes to row 2.
TEST_F(TextLayer, GreetingIsCentredAndSkipsLinesThatDoNotFit)
{
    struct Case {
        int rows, cols;
        const char *msg1;
        int result;
        std::vector<std::pair<int, int>> at;  // row, column of each write
    } cases[] = {
        {2, 16, "HD44780 16x2", 1, {{0, 0}, {1, 0}}},
        {4, 20, "HD44780 20x4", 1, {{0, 2}, {1, 2}, {2, 4}}},
        {4, 20, "a message of twenty-one", 1, {{0, 2}, {1, 2}}},
        {1, 8, "HD44780", 0, {}},
        {3, 8, "HD44780", 1, {{2, 0}}},
        {1, 40, "HD44780 40x1", 1, {{0, 12}}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(std::to_string(k.cols) + "x" + std::to_string(k.rows));
        fake_text_install(k.rows, k.cols);
        EXPECT_EQ(drv_generic_text_greet(k.msg1, nullptr), k.result);
        std::vector<std::pair<int, int>> at;
        for (const FakeWrite &w : fake_text_writes()) at.push_back({w.row, w.col});
        EXPECT_EQ(at, k.at);
    }
    fake_text_install(4, 20);
    drv_generic_text_greet("one", "two");
    EXPECT_EQ(shown(0), "  ***  Ordane  ***  ");
    EXPECT_EQ(shown(1), "  ***  TVQ v9  ***  ");
    EXPECT_EQ(shown(2), "        one         ");
    EXPECT_EQ(shown(3), "        two         ");
    fake_text_remove();
    EXPECT_EQ(drv_generic_text_greet(nullptr, nullptr), 1);  // fits, even with no hook
}

// The install itself has to fail, with both messages in this order, rather than leave a driver
// running without a framebuffer.
TEST_F(TextLayer, ZeroSizedDisplayFailsToStart)
{
    MessageCapture log;
    EXPECT_EQ(fake_text_install(0, 0), -1);
    EXPECT_EQ(log.texts(), (std::vector<std::string>{"Fake: framebuffer could not be allocated: malloc() failed",
                                                     "Fake: the display has no size: set Display:Fake.Size in , e.g. "
                                                     "Size '20x4'"}));
}

// Each size still fits a 32-bit int, but their product, about 4 * 10^18, does not. The request
// must be refused before any multiplication in int, and the old 4 by 20 layout must stay in force.
TEST_F(TextLayer, HugeLayoutIsRefusedWithoutOverflow)
{
    start();
    MessageCapture log;
    TextField far(2000000000, 2000000000);
    far.draw("x");
    EXPECT_EQ(LROWS, 4);
    EXPECT_EQ(LCOLS, 20);
    EXPECT_EQ(log.texts(), std::vector<std::string>{"Fake: layout of 2000000001 rows and 2000000001 columns is too large"});
}

// Icon characters are handed out downward from the last one: with 8 characters and 2 reserved, the
// icons get 7 and then 6.
TEST_F(TextLayer, IconsTakeCharactersFromTheTopAndRunOut)
{
    // The config has to be loaded before the icon setup, which reads the Icons value from it.
    ConfigFile conf("Display Fake {\n  Icons 2\n}\n");
    ASSERT_EQ(conf.status(), 0);
    start();
    MessageCapture log;
    ASSERT_EQ(drv_generic_text_icon_init(), 0);
    EXPECT_EQ(ICONS, 2);
    EXPECT_EQ(log.texts(), std::vector<std::string>{"Fake: reserving 2 of 8 user-defined characters for icons"});
    log.clear();

    std::vector<unsigned char> heart = {0, 10, 31, 31, 14, 4, 0, 0};
    Icon a("A", 0, 0, heart), b("B", 0, 1, heart), c("C", 0, 2, heart);
    EXPECT_EQ(drv_generic_text_icon_draw(&a.w), 0);
    EXPECT_EQ(drv_generic_text_icon_draw(&b.w), 0);
    // The first failed draw returns -1, logs the reason and marks the icon with -2. Later draws
    // see the mark and return 0 without logging again, so the messages appear once and not at
    // every refresh.
    EXPECT_EQ(drv_generic_text_icon_draw(&c.w), -1);
    EXPECT_EQ(drv_generic_text_icon_draw(&c.w), 0);
    EXPECT_EQ(a.i.ascii, 7);
    EXPECT_EQ(b.i.ascii, 6);
    EXPECT_EQ(c.i.ascii, -2);
    EXPECT_EQ(log.texts(), (std::vector<std::string>{"cannot process icon 'C': out of icons",
                                                     "Fake: Display:Fake.Icons reserves 2 characters for icons: raise "
                                                     "it (at most 8) in " +
                                                         conf.path()}));
    EXPECT_EQ(shown(0, 0, 3), "76 ");
    EXPECT_EQ(fake_text_glyph(7), heart);
    EXPECT_EQ(fake_text_glyph(6), heart);
}

// The display has 8 user characters, so reserving 9 must stop the start with a message.
TEST_F(TextLayer, IconsValueAboveCharsFailsTheStart)
{
    ConfigFile conf("Display Fake {\n  Icons 9\n}\n");
    start();
    MessageCapture log;
    EXPECT_EQ(drv_generic_text_icon_init(), -1);
    EXPECT_FALSE(log.all().empty());
}

TEST_F(TextLayer, IconFramesAreDefinedOnlyWhenVisibleAndInvalidateRewritesTheCell)
{
    ConfigFile conf("Display Fake {\n  Icons 1\n}\n");
    start();
    ASSERT_EQ(drv_generic_text_icon_init(), 0);
    std::vector<unsigned char> maps(16, 0);
    maps[0] = 31;  // map 0: top row; map 1: blank
    Icon icon("I", 1, 4, maps);
    drv_generic_text_icon_draw(&icon.w);
    ASSERT_EQ(fake_text_glyphs().size(), 1u);
    EXPECT_EQ(fake_text_glyphs()[0].rows[0], 31);
    EXPECT_EQ(shown(1, 4, 1), "7");

    // a new frame of a steady character: the glyph changes, the cell is not resent
    fake_text_clear_log();
    // Only the bitmap behind character 7 changes. The cell already holds code 7, so no cursor move
    // is needed.
    icon.i.curmap = 1;
    drv_generic_text_icon_draw(&icon.w);
    EXPECT_EQ(fake_text_glyphs().size(), 1u);
    EXPECT_EQ(fake_text_gotos(), 0);

    // hidden: a blank cell and the frame change waits
    fake_text_clear_log();
    icon.show(0);
    icon.i.curmap = 0;
    drv_generic_text_icon_draw(&icon.w);
    // The hidden draw must not count frame 0 as sent. Otherwise showing the icon again would skip
    // the glyph and display the stale frame 1.
    EXPECT_EQ(fake_text_glyphs().size(), 0u);
    EXPECT_EQ(shown(1, 4, 1), " ");

    // With INVALIDATE set, cells that show a redefined character are sent again although their
    // code is unchanged.
    INVALIDATE = 1;
    fake_text_clear_log();
    icon.show(1);
    drv_generic_text_icon_draw(&icon.w);
    EXPECT_EQ(fake_text_glyphs().size(), 1u);
    ASSERT_EQ(fake_text_writes().size(), 1u);
    EXPECT_EQ(shown(1, 4, 1), "7");
    fake_text_clear_log();
    icon.i.curmap = 1;
    drv_generic_text_icon_draw(&icon.w);
    EXPECT_EQ(fake_text_gotos(), 1);  // the redefined character is rewritten
}

// With no maps the bitmap pointer is null and maxmap is 0, so the draw must supply eight blank
// rows itself instead of reading frame 0.
TEST_F(TextLayer, IconWithoutMapsShowsADarkGlyph)
{
    ConfigFile conf("Display Fake {\n  Icons 1\n}\n");
    start();
    ASSERT_EQ(drv_generic_text_icon_init(), 0);
    Icon icon("I", 0, 0, {});
    icon.i.prvmap = -1;
    icon.i.curmap = 0;
    EXPECT_EQ(drv_generic_text_icon_draw(&icon.w), 0);
    EXPECT_EQ(fake_text_glyph(7), std::vector<unsigned char>(8, 0));
}

// Bars: what each direction shows, as glass characters and glyphs.
TEST_F(TextLayer, BarCellsForEveryDirection)
{
    struct Case {
        const char *what;
        DIRECTION dir;
        int length, style;
        double v1, v2;
        bool full_block;
        std::string cells;  // '#' full block, ' ' space, digits user characters
        std::map<int, std::vector<unsigned char>> glyphs;
    } cases[] = {
        {"east half of ten cells", DIR_EAST, 10, 0, 0.5, 0.5, true, "#####     ", {}},
        {"east with asc255bug", DIR_EAST, 10, 0, 0.5, 0.5, false, "00000     ", {{0, std::vector<unsigned char>(8, 0xff)}}},
        {"east at zero lights one column", DIR_EAST, 2, 0, 0.0, 0.0, true, "0 ", {{0, std::vector<unsigned char>(8, 0xf0)}}},
        {"east above one", DIR_EAST, 2, 0, 7.5, 7.5, true, "##", {}},
        {"east below zero", DIR_EAST, 2, 0, -3.0, -3.0, true, "0 ", {{0, std::vector<unsigned char>(8, 0xf0)}}},
        {"east dual", DIR_EAST, 2, 0, 0.5, 0.2, true, "0 ", {{0, {0xff, 0xff, 0xff, 0xff, 0xf8, 0xf8, 0xf8, 0xf8}}}},
        {"west 0.4 of three cells", DIR_WEST, 3, 0, 0.4, 0.4, true, " 0#", {{0, std::vector<unsigned char>(8, 0x01)}}},
        {"east hollow", DIR_EAST, 3, STYLE_HOLLOW, 0.5, 0.5, true, "#01", {{0, {0xff, 0xf8, 0xf8, 0xf8, 0xf8, 0xf8, 0xf8, 0xff}}, {1, {0xff, 0xe1, 0xe1, 0xe1, 0xe1, 0xe1, 0xe1, 0xff}}}},
        {"west hollow", DIR_WEST, 3, STYLE_HOLLOW, 0.5, 0.5, true, "01#", {{0, {0xff, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0xff}}, {1, {0xff, 0x03, 0x03, 0x03, 0x03, 0x03, 0x03, 0xff}}}},
        {"south half of three cells", DIR_SOUTH, 3, 0, 0.5, 0.5, true, "#0 ", {{0, {0x1f, 0x1f, 0x1f, 0x1f, 0, 0, 0, 0}}}},
        {"north half of three cells", DIR_NORTH, 3, 0, 0.5, 0.5, true, " 0#", {{0, {0, 0, 0, 0, 0x1f, 0x1f, 0x1f, 0x1f}}}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        fake_text_install(4, 20);
        // Without the fixed full block, full cells need a user character of their own, and all
        // five share character 0.
        start(k.full_block);
        Bar bar(0, 0, k.dir, k.length, k.style);
        ASSERT_EQ(bar.draw(k.v1, k.v2), 0);
        std::string cells;
        bool vertical = k.dir == DIR_NORTH || k.dir == DIR_SOUTH;
        // A vertical bar is read down column 0 and a horizontal one along row 0, so the first
        // character is the top or left cell in either case.
        for (int i = 0; i < k.length; i++) cells += vertical ? shown(i, 0, 1) : shown(0, i, 1);
        EXPECT_EQ(cells, k.cells);
        std::map<int, std::vector<unsigned char>> glyphs;
        for (const FakeGlyph &g : fake_text_glyphs()) glyphs[g.ascii] = g.rows;
        EXPECT_EQ(glyphs, k.glyphs);
        // The map keeps one entry per code, so this count also catches a glyph that was sent
        // twice.
        EXPECT_EQ((int)fake_text_glyphs().size(), (int)k.glyphs.size());
        drv_generic_text_quit();
    }
}

// Unchanged bars must find their existing segments again; if each draw allocated new ones, glyphs
// would be sent at every refresh.
TEST_F(TextLayer, SteadyBarDefinesNoGlyphAndSendsNothing)
{
    start();
    Bar a(0, 0, DIR_EAST, 5), b(1, 0, DIR_WEST, 5);
    a.draw(0.33);
    b.draw(0.71);
    fake_text_clear_log();
    for (int i = 0; i < 3; i++) {
        a.draw(0.33);
        b.draw(0.71);
    }
    EXPECT_EQ(fake_text_glyphs().size(), 0u);
    EXPECT_EQ(fake_text_gotos(), 0);
}

TEST_F(TextLayer, GlyphIsSentOnlyWhenTheSlotHoldsAnotherBitmap)
{
    start();
    // This setting makes a needless glyph definition visible as extra cell bytes too, which
    // sharpens the one-byte check below.
    INVALIDATE = 1;
    Bar a(0, 0, DIR_EAST, 5);
    a.draw(0.28);  // 7 of 25 pixels: one full cell, one partial (shape P in character 0)
    ASSERT_EQ(fake_text_glyphs().size(), 1u);
    std::vector<unsigned char> p = fake_text_glyph(0);
    a.draw(0.4);  // two full cells: P is no longer shown and its character is free
    fake_text_clear_log();
    a.draw(0.28);  // P comes back into character 0, which still holds its bitmap
    EXPECT_EQ(fake_text_glyphs().size(), 0u);
    EXPECT_EQ(shown(0, 0, 3), "#0 ");
    EXPECT_EQ(fake_text_bytes(), 1) << "only the cell that changed";
    // 0.36 of 25 pixels is 9, so four pixels in the second cell. The new shape takes a second
    // character, which is why the redraw below sends two glyphs.
    a.draw(0.36);  // another partial shape: a new bitmap is sent
    ASSERT_EQ(fake_text_glyphs().size(), 1u);
    EXPECT_NE(fake_text_glyphs()[0].rows, p);
    // a display that came back holds nothing: every glyph and cell is sent again
    fake_text_clear_log();
    drv_generic_text_redraw();
    EXPECT_EQ(fake_text_glyphs().size(), 2u) << "both characters defined so far";
    EXPECT_EQ(fake_text_bytes(), DROWS * DCOLS);
    drv_generic_text_quit();
}

// The pixel rows a glass cell shows: the space dark, the full block lit, a user
// character as the display holds its glyph (the low XRES bits).
static std::vector<unsigned char> cell_pixels(int row, int col)
{
    unsigned char c = (unsigned char)fake_text_row(row)[(size_t)col];
    unsigned char lit = (unsigned char)((1 << XRES) - 1);
    if (c == ' ') return std::vector<unsigned char>(8, 0);
    if (c == 255) return std::vector<unsigned char>(8, lit);
    std::vector<unsigned char> g = fake_text_glyph(c);
    // Codes from this limit up belong to icons. The empty result never equals the eight rows a
    // caller expects, so a wrong code shows up as a failed comparison.
    if (c >= CHAR0 + CHARS - ICONS || g.size() != 8) return {};  // no glyph a bar may show
    for (unsigned char &r : g) r &= lit;
    return g;
}

// Checks that a one-row horizontal bar shows exactly its first n (east) or last n (west) pixels.
static void expect_bar_pixels(const Bar &bar, int n)
{
    // Builds the expected byte for each cell pixel by pixel. With XRES 5 and n = 7, an east bar
    // gives 31 for cell 0 and binary 11000, or 24, for cell 1; a west bar counts its lit pixels
    // from the right end.
    int len = bar.b.length, max = len * XRES;
    for (int i = 0; i < len; i++) {
        unsigned char row = 0;
        for (int x = i * XRES; x < (i + 1) * XRES; x++) {
            bool on = bar.b.direction == DIR_EAST ? x < n : x >= max - n;
            if (on) row |= (unsigned char)(1 << (XRES - 1 - (x - i * XRES)));
        }
        EXPECT_EQ(cell_pixels(bar.w.row, bar.w.col + i), std::vector<unsigned char>(8, row))
            << n << " pixels, cell " << i;
    }
}

TEST_F(TextLayer, MovingBarDefinesEachBitmapOnceAndKeepsItsCharacter)
{
    // partial cells of 2, 3, 4, 1, 2, 3 and 4 pixels, a full bar, 3 again: four bitmaps
    const int widths[] = {12, 23, 34, 41, 7, 18, 29, 50, 3};
    for (DIRECTION dir : {DIR_EAST, DIR_WEST}) {
        SCOPED_TRACE(dir == DIR_EAST ? "east" : "west");
        fake_text_install(4, 20);
        start();
        Bar bar(1, 5, dir, 10);
        std::map<int, unsigned char> code_of;  // pixels in the partial cell -> its character
        for (int cycle = 0; cycle < 20; cycle++) {
            for (int n : widths) {
                // The pixels() helper aims half a pixel past the target, so scaling back and
                // truncating gives exactly n: 12 becomes 12.5 / 50, then 12.
                ASSERT_EQ(bar.pixels(n, n, XRES), 0);
                expect_bar_pixels(bar, n);
                int part = n % XRES, at = n / XRES;
                if (part == 0) continue;
                // The partial cell follows the full ones. For 12 pixels that is index 2 from the
                // left going east and index 7 going west.
                int col = bar.w.col + (dir == DIR_EAST ? at : 9 - at);
                unsigned char c = (unsigned char)fake_text_row(1)[(size_t)col];
                // A shape must return under the code it had before. A moved code would mean extra
                // definitions or extra cell writes as the bar travels.
                if (code_of.count(part)) {
                    EXPECT_EQ(c, code_of[part]) << n << " pixels, cycle " << cycle;
                }
                code_of[part] = c;
            }
            if (cycle == 0) {
                EXPECT_EQ(fake_text_glyphs().size(), 4u) << "one definition per bitmap";
                fake_text_clear_log();
            }
        }
        EXPECT_EQ(fake_text_glyphs().size(), 0u) << "nothing defined after the first cycle";
        EXPECT_EQ(code_of.size(), 4u);
        drv_generic_text_quit();
    }
}

TEST_F(TextLayer, TooFewCharactersForTheBitmapsReuseTheOneOutOfUseLongest)
{
    // three characters for bars and four shapes of the partial cell: A B C B A D B C D A
    start();
    // Reserving 5 of the 8 characters leaves codes 0 to 2 for bars.
    ICONS = 5;
    Bar bar(0, 0, DIR_EAST, 4);
    const int shapes[] = {1, 2, 3, 2, 1, 4, 2, 3, 4, 1};
    int step = 0;
    for (int p : shapes) {
        int n = 5 + p;  // a full first cell, the shape in the second
        ASSERT_EQ(bar.pixels(n, n, XRES), 0);
        // The trace is set after the step is counted, so it names the step whose pixels are
        // checked next.
        SCOPED_TRACE("step " + std::to_string(step++));
        expect_bar_pixels(bar, n);
        for (const FakeGlyph &g : fake_text_glyphs()) EXPECT_LT(g.ascii, 3) << "icon characters stay untouched";
    }
    // A B C get 0 1 2; B and A come back to the characters that still hold them; D takes
    // C's (out of use longer than B's), B comes back, C takes A's, D comes back, A takes B's
    std::vector<int> defined;
    for (const FakeGlyph &g : fake_text_glyphs()) defined.push_back(g.ascii);
    EXPECT_EQ(defined, (std::vector<int>{0, 1, 2, 2, 0, 1}));
}

// One-cell bars for the given shapes, spread over the display.
static std::vector<Bar *> place(size_t n, int first_row)
{
    std::vector<Bar *> bars;
    for (size_t i = 0; i < n; i++) bars.push_back(new Bar(first_row + (int)i / 10, (int)(i % 10) * 2, DIR_EAST, 1));
    return bars;
}

// Fills every bar character with a shape that stays on the display, then asks for more. New shapes
// must give way and borrow an existing glyph, so the table does not grow, nothing is defined and
// nothing is logged.
TEST_F(TextLayer, PackingMergesNewShapesAndKeepsThoseOnTheDisplay)
{
    for (int icons : {0, 2}) {
        SCOPED_TRACE("icons " + std::to_string(icons));
        fake_text_install(4, 20, 6, 8);
        start();
        ICONS = icons;
        std::vector<std::pair<int, int>> old = {{2, 3}, {2, 4}, {3, 2}, {3, 4}, {4, 2}, {4, 3}, {2, 2}, {3, 3}};
        // One shape per free character: with two icons the last pairs, 2,2 and 3,3, are dropped.
        old.resize(8 - (size_t)icons);
        std::vector<std::pair<int, int>> fresh = {{5, 3}, {2, 5}, {5, 5}};
        // The pair 5,5 is tried only when 3,3 is on the display, since that is the glyph it is
        // expected to borrow.
        fresh.resize(icons ? 2 : 3);
        std::vector<Bar *> bars = place(old.size(), 0);
        for (size_t i = 0; i < bars.size(); i++) bars[i]->pixels(old[i].first, old[i].second, 6);
        EXPECT_EQ(drv_generic_text_bar_segments(), 2 + 8 - icons);
        std::set<int> codes;
        for (const FakeGlyph &g : fake_text_glyphs()) codes.insert(g.ascii);
        EXPECT_EQ((int)codes.size(), 8 - icons);
        EXPECT_LT(*codes.rbegin(), 8 - icons);  // icon characters stay untouched

        fake_text_clear_log();
        MessageCapture log;
        std::vector<Bar *> more;
        for (size_t i = 0; i < fresh.size(); i++) {
            more.push_back(new Bar(3, 12 + 2 * (int)i, DIR_EAST, 1));
            more.back()->pixels(fresh[i].first, fresh[i].second, 6);
        }
        EXPECT_EQ(drv_generic_text_bar_segments(), 2 + 8 - icons);
        EXPECT_EQ(fake_text_glyphs().size(), 0u);
        EXPECT_TRUE(log.all().empty());
        // each new shape borrows the nearest one already shown
        auto code_at = [&](Bar *b) { return fake_text_row(b->w.row)[(size_t)b->w.col]; };
        auto code_of = [&](std::pair<int, int> s) {
            for (size_t i = 0; i < old.size(); i++)
                if (old[i] == s) return code_at(bars[i]);
            // No bar shows this character, so a pair missing from the old shapes makes the
            // comparison fail.
            return '?';
        };
        EXPECT_EQ(code_at(more[0]), code_of({4, 3}));
        EXPECT_EQ(code_at(more[1]), code_of({2, 4}));
        if (icons == 0) {
            // Closeness is not the whole rule: 4,3 and 3,4 differ less from 5,5 in total, yet a
            // shape with equal halves goes to one that also has equal halves.
            EXPECT_EQ(code_at(more[2]), code_of({3, 3}));
        }
        for (Bar *b : bars) delete b;
        for (Bar *b : more) delete b;
        drv_generic_text_quit();
    }
}

// No character is left for bars, so each shape has to settle for a fixed segment. Of 7 lit pixels,
// the full cell keeps its block and the two left over disappear.
TEST_F(TextLayer, AllCharactersForIconsLeaveOnlyTheFixedSegments)
{
    start();
    ICONS = 8;
    Bar bar(0, 0, DIR_EAST, 3);
    MessageCapture log;
    bar.draw(0.5);
    EXPECT_EQ(shown(0, 0, 3), "#  ");  // the partial cell falls back to the space
    EXPECT_EQ(fake_text_glyphs().size(), 0u);
    EXPECT_EQ(drv_generic_text_bar_segments(), 2);
    EXPECT_TRUE(log.all().empty());
}

TEST_F(TextLayer, ShapesThatCannotMergeAreCutWithTheMessages)
{
    start();
    // each of these shapes can only share a glyph with its own kind
    Bar eh(0, 0, DIR_EAST, 3, STYLE_HOLLOW), wh(0, 4, DIR_WEST, 3, STYLE_HOLLOW);
    Bar e1(0, 8, DIR_EAST, 1), w1(0, 10, DIR_WEST, 1), n1(1, 12, DIR_NORTH, 1), s1(1, 14, DIR_SOUTH, 1);
    Bar ed(1, 16, DIR_EAST, 1);
    MessageCapture log;
    // These bars and the divided one after them bring the table to 10 entries, two fixed and eight
    // with characters, so the next unmergeable shape has nowhere to go.
    for (Bar *b : {&eh, &wh, &e1, &w1}) b->draw(0.0);
    ed.draw(0.0, 1.0);
    EXPECT_EQ(drv_generic_text_bar_segments(), 10);
    EXPECT_TRUE(log.all().empty());
    std::vector<std::string> once = {
        "unable to compact bar characters",
        "nSegment=11 fSegment=2 CHARS=8 ICONS=0",
        "Segment[0].val1=0 val2=0",
        "Segment[1].val1=255 val2=255",
        "Segment[2].val1=1 val2=1",
    };
    n1.draw(0.0);
    EXPECT_EQ(log.texts(), once);
    log.clear();
    // Both vertical shapes are back in the table for this attempt, so nSegment reads 12. After the
    // failure they are cut and the count returns to 10.
    s1.draw(0.0);  // every draw that needs it tries again, the cut shape included
    once[1] = "nSegment=12 fSegment=2 CHARS=8 ICONS=0";
    EXPECT_EQ(log.texts(), once);
    EXPECT_EQ(shown(1, 12, 3), "   ");  // the cut shapes keep what their cells showed
    EXPECT_EQ(drv_generic_text_bar_segments(), 10);
    std::set<int> codes;
    for (const FakeGlyph &g : fake_text_glyphs()) codes.insert(g.ascii);
    EXPECT_EQ(codes.size(), 8u);
}

// Packing limits the table to 10 entries when there are 8 characters. With 200 characters packing
// has no need to act, so the table's own limit of 128 must stop the growth.
TEST_F(TextLayer, SegmentTableNeverPassesItsBound)
{
    // more distinct shapes than the table holds: 36 per horizontal, 81 per vertical direction
    for (int chars : {8, 200}) {
        SCOPED_TRACE("chars " + std::to_string(chars));
        fake_text_install(4, 20);
        start();
        CHARS = chars;
        std::vector<Bar *> bars;
        int n = 0;
        for (DIRECTION dir : {DIR_EAST, DIR_WEST, DIR_NORTH, DIR_SOUTH}) {
            int res = (dir == DIR_EAST || dir == DIR_WEST) ? 5 : 8;
            for (int p1 = 0; p1 <= res; p1++)
                for (int p2 = 0; p2 <= res; p2++) {
                    // Rows from 10 down lie below the glass, so the layout grows while the bars
                    // still register their segments.
                    Bar *b = new Bar(10 + 2 * (n / 40), n % 40, dir, 1);
                    b->b.val1 = p1 == 0 ? 0 : (p1 + 0.5) / res;
                    b->b.val2 = p2 == 0 ? 0 : (p2 + 0.5) / res;
                    bars.push_back(b);
                    n++;
                }
        }
        MessageCapture log;
        // The bars are drawn one at a time so that the bound is checked after each new shape, not
        // only at the end.
        for (Bar *b : bars) {
            b->draw(b->b.val1, b->b.val2);
            ASSERT_LE(drv_generic_text_bar_segments(), 128);
        }
        EXPECT_EQ(drv_generic_text_bar_segments(), chars == 8 ? 10 : 128);
        for (Bar *b : bars) delete b;
        drv_generic_text_quit();
    }
}

}  // namespace
