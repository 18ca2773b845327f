// Client screens on a fake display: what the widgets put on the glass, the bar
// characters they share with the layout, and the rotation frame by frame.
#include "server/screen.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/cfg.h"
#include "core/clock.h"
#include "core/poller.h"
#include "core/timer.h"
#include "drivers/drv.h"
#include "drivers/drv_generic_text.h"
#include "server/server.h"
#include "support/config_file.h"
#include "support/fake_text_driver.h"
#include "widgets/widget_bar.h"

namespace {

std::vector<std::string> told;

void note(int owner, const char *what, const std::string &sid)
{
    told.push_back(std::to_string(owner) + " " + what + " " + sid);
}

class Screens : public testing::Test {
protected:
    void SetUp() override
    {
        told.clear();
        ASSERT_EQ(fake_text_install(4, 20), 0);
        ASSERT_EQ(drv_generic_text_bar_init(0), 0);
        drv_generic_text_bar_add_segment(0, 0, (DIRECTION)255, 32);
        drv_generic_text_bar_add_segment(255, 255, (DIRECTION)255, 255);
        screen_notify(note);
    }
    void TearDown() override
    {
        screen_exit();
        drv_generic_text_quit();
        fake_text_remove();
        cfg_exit();
    }
    static SCREEN_WIDGET *add(SCREEN *s, SW_TYPE type, const std::string &text, int x, int y, int right = 0,
                              int bottom = 0)
    {
        SCREEN_WIDGET w{};
        w.id = std::to_string(s->widgets.size());
        w.type = type;
        w.text = text;
        w.x = x;
        w.y = y;
        w.right = right;
        w.bottom = bottom;
        w.dir = 'h';
        w.set = 1;
        s->widgets.push_back(w);
        return &s->widgets.back();
    }
    // One client screen, shown, heartbeat off.
    SCREEN *shown()
    {
        SCREEN *s = screen_add(1, "s", 8);
        s->heartbeat = 0;
        return s;
    }
    // The glass with the full block as '#', user characters as their digit.
    static std::string glass(int row)
    {
        std::string out;
        for (unsigned char c : fake_text_row(row)) out += c == 255 ? '#' : c < 8 ? (char)('0' + c)
                                                                                 : (char)c;
        return out;
    }
    static std::vector<unsigned char> glyph_of(int row, int col)
    {
        return fake_text_glyph((unsigned char)fake_text_row(row)[(size_t)col]);
    }
};

TEST_F(Screens, StringsClipAndTitlesFrameTheirText)
{
    SCREEN *s = shown();
    add(s, SW_TITLE, "Short", 0, 0);
    add(s, SW_STRING, "cut at the right edge here", 10, 2);
    add(s, SW_STRING, "past the edge", 21, 3);
    add(s, SW_STRING, "row five", 1, 5);
    add(s, SW_STRING, "column zero", 0, 4);
    add(s, SW_STRING, "caf\xe9", 1, 4);  // Latin-1 passes byte for byte
    screen_frame();
    EXPECT_EQ(glass(0), "## Short ###########");
    EXPECT_EQ(glass(1), "         cut at the ");
    EXPECT_EQ(glass(2), std::string(20, ' '));
    EXPECT_EQ(glass(3), "caf\xe9                ");

    // a long title: a window of W-6 characters moving one step a frame after a pause
    s->widgets.clear();
    add(s, SW_TITLE, "A title far too long for it", 0, 0);
    screen_frame();
    std::string first = glass(0);
    EXPECT_EQ(first.substr(0, 3), "## ");
    EXPECT_EQ(first.substr(17), " ##");
    for (int i = 0; i < 12; i++) screen_frame();
    EXPECT_NE(glass(0), first);
    EXPECT_EQ(glass(0).substr(17), " ##");
}

TEST_F(Screens, BarsCountPixelsAndDigitsShareTheBarCharacters)
{
    SCREEN *s = shown();
    SCREEN_WIDGET *h = add(s, SW_HBAR, "", 1, 1);
    h->length = 37;  // 7 full cells and 2 pixels
    SCREEN_WIDGET *v = add(s, SW_VBAR, "", 20, 4);
    v->length = 12;  // one full cell from the bottom, 4 pixels above
    SCREEN_WIDGET *clipped = add(s, SW_HBAR, "", 18, 2);
    clipped->length = 100;
    SCREEN_WIDGET *parked = add(s, SW_HBAR, "", 0, 0);
    parked->length = 50;
    screen_frame();
    EXPECT_EQ(glass(0).substr(0, 7), "#######");
    for (unsigned char r : glyph_of(0, 7)) EXPECT_EQ(r & 0x1f, 0x18);
    EXPECT_EQ(glass(0).substr(8, 12), std::string(12, ' '));
    EXPECT_EQ(glass(1).substr(17), "###");
    EXPECT_EQ(glass(3)[19], '#');
    EXPECT_EQ(glyph_of(2, 19), (std::vector<unsigned char>{0, 0, 0, 0, 0x1f, 0x1f, 0x1f, 0x1f}));

    // big digits of half cells: an 8 and a 0 need the same two characters as the vbar's half
    s->widgets.clear();
    SCREEN_WIDGET *eight = add(s, SW_NUM, "", 1, 0);
    eight->value = 8;
    SCREEN_WIDGET *colon = add(s, SW_NUM, "", 5, 0);
    colon->value = 10;
    SCREEN_WIDGET *blank = add(s, SW_NUM, "", 7, 0);
    blank->value = 11;
    screen_frame();
    EXPECT_EQ(glass(0)[0], '#');
    EXPECT_EQ(glass(1)[0], '#');
    EXPECT_EQ(glass(1)[2], '#');
    EXPECT_EQ(glyph_of(0, 1), (std::vector<unsigned char>{0x1f, 0x1f, 0x1f, 0x1f, 0, 0, 0, 0}));
    EXPECT_EQ(glyph_of(1, 1), (std::vector<unsigned char>{0, 0, 0, 0, 0x1f, 0x1f, 0x1f, 0x1f}));
    EXPECT_EQ(glyph_of(1, 4), glyph_of(0, 1));  // the colon's upper dot
    EXPECT_EQ(glass(0).substr(6), std::string(14, ' '));
}

TEST_F(Screens, FramesScrollTheirContentAndIconsAndTheHeartbeatUseGlyphs)
{
    SCREEN *s = shown();
    SCREEN_WIDGET *f = add(s, SW_FRAME, "", 1, 2, 20, 4);
    f->height = 5;
    f->speed = 1;
    f->dir = 'v';
    std::string fid = f->id;
    for (int i = 1; i <= 5; i++) {
        SCREEN_WIDGET *w = add(s, SW_STRING, "line " + std::to_string(i), 1, i);
        w->frame = fid;
    }
    std::vector<std::string> tops;
    for (int i = 0; i < 4; i++) {
        screen_frame();
        tops.push_back(glass(1).substr(0, 6));
    }
    // three rows show five lines: up one line a frame, then from the top again
    EXPECT_EQ(tops, (std::vector<std::string>{"line 2", "line 3", "line 1", "line 2"}));
    EXPECT_EQ(glass(0), std::string(20, ' '));

    s->widgets.clear();
    SCREEN_WIDGET *play = add(s, SW_ICON, "", 1, 1);
    play->value = screen_icon("play");
    s->heartbeat = 2;
    std::vector<unsigned char> hearts;
    for (int i = 0; i < 8; i++) {
        screen_frame();
        hearts.push_back(glyph_of(0, 19).at(2));
    }
    EXPECT_EQ(glyph_of(0, 0), (std::vector<unsigned char>{0x10, 0x18, 0x1c, 0x1e, 0x1c, 0x18, 0x10, 0}));
    int open = 0;
    for (unsigned char r : hearts) open += r == 0x15;
    EXPECT_EQ(open, 2);  // open on 2 of every 8 frames, filled otherwise
    s->heartbeat = 0;
    screen_frame();
    EXPECT_EQ(glass(0)[19], ' ');
}

TEST_F(Screens, RotationByClassAndDurationWithListenAndIgnore)
{
    SCREEN *layout = screen_layout(PRI_INFO, 2);
    screen_frame();
    EXPECT_EQ(screen_current(), layout);
    SCREEN *a = screen_add(1, "a", 2);
    SCREEN *b = screen_add(2, "b", 3);
    std::vector<std::string> order;
    for (int i = 0; i < 14; i++) {
        screen_frame();
        SCREEN *c = screen_current();
        order.push_back(c == layout ? "L" : c->id);
    }
    // each holds for its duration, in creation order, and the list starts again
    EXPECT_EQ(order, (std::vector<std::string>{"L", "a", "a", "b", "b", "b", "L", "L", "a", "a", "b", "b", "b", "L"}));
    EXPECT_EQ(told.front(), "1 listen a");
    EXPECT_EQ(told[1], "1 ignore a");
    EXPECT_EQ(told[2], "2 listen b");

    // a higher class pre-empts at once and holds; background never rotates
    told.clear();
    b->priority = PRI_FOREGROUND;
    screen_frame();
    EXPECT_EQ(screen_current(), b);
    for (int i = 0; i < 10; i++) screen_frame();
    EXPECT_EQ(screen_current(), b);
    b->priority = PRI_HIDDEN;
    screen_frame();
    EXPECT_EQ(screen_current(), layout);
    layout->priority = PRI_HIDDEN;
    a->priority = PRI_BACKGROUND;
    SCREEN *a2 = screen_add(1, "a2", 1);
    a2->priority = PRI_BACKGROUND;
    for (int i = 0; i < 10; i++) screen_frame();
    EXPECT_EQ(screen_current(), a2);  // came in as info over the hidden layout; as background it holds

    // deleting the shown screen: ignore for it, listen for the next, at once
    told.clear();
    b->priority = PRI_ALERT;
    screen_frame();
    screen_del(b);
    EXPECT_EQ(told, (std::vector<std::string>{"1 ignore a2", "2 listen b", "2 ignore b", "1 listen a"}));
    layout->priority = PRI_INFO;
    screen_del_owner(1);
    EXPECT_EQ(screen_current(), layout);
}

TEST_F(Screens, TheLayoutKeepsDrawingWhileHiddenAndComesBackWhole)
{
    screen_layout(PRI_INFO, 1);
    WIDGET_BAR bar{};
    bar.direction = DIR_EAST;
    bar.length = 4;
    WIDGET w{};
    w.row = 3;
    w.col = 0;
    w.data = &bar;
    bar.val1 = bar.val2 = 0.3;
    drv_generic_text_bar_draw(&w);
    std::string before = glass(3);
    std::vector<unsigned char> half = glyph_of(3, 1);

    SCREEN *s = screen_add(1, "s", 1);
    s->heartbeat = 0;
    SCREEN_WIDGET *h = add(s, SW_HBAR, "", 1, 4);
    h->length = 13;
    screen_frame();
    ASSERT_EQ(screen_current(), s);
    EXPECT_EQ(glass(3).substr(0, 2), "##");
    for (unsigned char r : glyph_of(3, 2)) EXPECT_EQ(r & 0x1f, 0x1c);
    // the layout's bar changes meanwhile: nothing of it reaches the glass
    bar.val1 = bar.val2 = 0.6;
    fake_text_clear_log();
    drv_generic_text_bar_draw(&w);
    EXPECT_EQ(fake_text_bytes(), 0);
    screen_frame();
    ASSERT_NE(screen_current(), s);
    EXPECT_EQ(glass(3).substr(0, 2), "##");
    for (unsigned char r : glyph_of(3, 2)) EXPECT_EQ(r & 0x1f, 0x18);
    EXPECT_EQ(glass(3).substr(3), std::string(17, ' '));
    (void)before;
    (void)half;
}

// The server's frame timer on the fake clock: the layout's turn lasts Server.Duration.
TEST(ServerFrames, DurationCountsFramesOfTheFakeClock)
{
    struct timeval t0 = {1000, 0};
    clock_fake(&t0);
    ASSERT_EQ(fake_text_install(2, 16), 0);
    {
        ConfigFile conf("Server {\n  Port 0\n  Duration 2\n}\n");
        ASSERT_EQ(drv_generic_text_bar_init(0), 0);
        ASSERT_EQ(server_start(), 0);
        struct timespec d;
        SCREEN *c = screen_add(7, "c", 1);
        int frames_until_c = 0;
        for (int i = 0; i < 40 && screen_current() != c; i++) {
            timer_process(&d);
            EXPECT_EQ(d.tv_sec, 0);
            EXPECT_EQ(d.tv_nsec, 125000000);
            clock_advance(125);
            frames_until_c++;
        }
        EXPECT_EQ(frames_until_c, 16);  // the layout was shown first: two seconds of frames
        server_stop();
        drv_generic_text_quit();
    }
    timer_exit();
    poller_exit();
    fake_text_remove();
    clock_fake(nullptr);
}

}  // namespace
