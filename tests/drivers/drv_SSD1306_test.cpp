// The OLED driver in-process against the OLED model of sim/: the bytes of every I2C write,
// and what the panel shows.
#include "drivers/drv_SSD1306.h"

#include <gtest/gtest.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>

#include <string>
#include <vector>

#include "core/clock.h"
#include "core/timer.h"
#include "drivers/drv_generic_pixel.h"
#include "drivers/drv_generic_text.h"
#include "drivers/port.h"
#include "expr/evaluator.h"
#include "sim/oled.h"
#include "support/config_file.h"
#include "support/messages.h"
#include "widgets/widget_bar.h"
#include "widgets/widget_icon.h"

namespace {

typedef std::vector<unsigned char> Bytes;

SIM_OLED panel;
std::vector<Bytes> writes;  // every plain I2C write, control byte first
int slave = -1;
int unplugged = 0;         // the errno of a module that has gone away, 0 while it answers
int opens = 0, tries = 0;  // opens, and transfers tried (those that failed too)

int b_open(const char *path, int)
{
    opens++;
    if (unplugged) return errno = unplugged, -1;
    return std::string(path) == "/dev/i2c-1" ? 7 : (errno = ENOENT, -1);
}

int b_close(int)
{
    return 0;
}

int b_ioctl(int, unsigned long req, void *arg)
{
    if (req == I2C_SMBUS || req == I2C_RDWR) tries++;
    if (unplugged) return errno = unplugged, -1;
    if (req == I2C_SLAVE) {
        slave = (int)(uintptr_t)arg;
        return 0;
    }
    if (req == I2C_SMBUS) return sim_oled_quick(&panel, slave, 0);
    if (req == I2C_RDWR) {
        auto *rw = (struct i2c_rdwr_ioctl_data *)arg;
        for (unsigned i = 0; i < rw->nmsgs; i++) {
            writes.push_back(Bytes(rw->msgs[i].buf, rw->msgs[i].buf + rw->msgs[i].len));
            if (sim_oled_write(&panel, rw->msgs[i].addr, rw->msgs[i].buf, rw->msgs[i].len, 0) != 0) {
                errno = ENXIO;
                return -1;
            }
        }
        return 0;
    }
    errno = ENOTTY;
    return -1;
}

int no_ioperm(unsigned long, unsigned long, int)
{
    return -1;
}

int no_iopl(int)
{
    return -1;
}

void no_outb(unsigned char, unsigned short)
{
}

unsigned char no_inb(unsigned short)
{
    return 0;
}

const PORT_BACKEND backend = {"oled", b_open, b_close, b_ioctl, no_ioperm, no_iopl, no_outb, no_inb};

// The driver started on a model of the given controller and height.
struct Oled {
    std::unique_ptr<ConfigFile> cf;
    int status = -1;
    Oled(int type, int height, const std::string &keys)
    {
        struct timeval tv = {1000, 0};
        clock_fake(&tv);
        sim_oled_init(&panel, type, height, 0x3c);
        writes.clear();
        slave = -1;
        unplugged = opens = tries = 0;
        port_backend_install(&backend);
        cf = std::make_unique<ConfigFile>("Display OLED {\nDriver 'SSD1306'\nPort '/dev/i2c-1'\nDevice 60\n" + keys +
                                          "}\n");
        status = drv_SSD1306_init("Display:OLED", 1);
        timer_add(nullptr, nullptr, 1000, 0);  // the widgets' timers: the main loop never runs dry
    }
    ~Oled()
    {
        if (status == 0) drv_SSD1306_quit(1);
        timer_exit();
        DeleteFunctions();
        DeleteVariables();
        port_backend_install(nullptr);
        clock_fake(nullptr);
    }
};

Bytes cmd(std::initializer_list<int> b)
{
    Bytes out{0x00};
    for (int v : b) out.push_back((unsigned char)v);
    return out;
}

// The panel's pixel at x, y as its user sees it.
int lit(int x, int y)
{
    return sim_oled_pixels(&panel)[(size_t)y * (size_t)panel.width + (size_t)x];
}

void put_text(int row, int col, const std::string &s)
{
    drv_generic_text_real_write(row, col, s.data(), (int)s.size());
}

// The main loop for ms of the fake clock, the timers due at its end included.
void run(long ms)
{
    struct timeval tv;
    clock_now(&tv);
    long long now = tv.tv_sec * 1000000LL + tv.tv_usec, end = now + ms * 1000;
    for (;;) {
        struct timespec d = {0, 0};
        long long step = timer_process(&d) < 0 ? end - now : d.tv_sec * 1000000LL + d.tv_nsec / 1000;
        if (now >= end) break;
        step = step < end - now ? step : end - now;
        clock_advance_us((long)step);
        now += step;
    }
}

// The panel shows every pixel of the driver's framebuffer (turned, inverted as configured).
::testing::AssertionResult shows_frame(int rotate, int invert)
{
    std::vector<uint8_t> px = sim_oled_pixels(&panel);
    size_t n = px.size();
    for (int y = 0; y < panel.height; y++)
        for (int x = 0; x < panel.width; x++) {
            size_t i = (size_t)y * (size_t)panel.width + (size_t)x;
            int want = drv_generic_pixel_get(x, y) ^ invert;
            if (px[rotate ? n - 1 - i : i] != want)
                return ::testing::AssertionFailure() << "pixel " << x << "," << y << " is " << (int)px[rotate ? n - 1 - i : i];
        }
    return ::testing::AssertionSuccess();
}

TEST(SSD1306, InitialisesBothControllersForBothHeights)
{
    struct Case {
        int type;
        const char *model;
        int height;
        Bytes init;
        int ram_cols;
    } cases[] = {
        {SIM_OLED_SSD1306, "SSD1306", 64,
         cmd({0xae, 0xd5, 0x80, 0xa8, 0x3f, 0xd3, 0x00, 0x40, 0x8d, 0x14, 0x20, 0x00, 0xa1, 0xc8, 0xda, 0x12, 0x81,
              0x7f, 0xd9, 0xf1, 0xdb, 0x20, 0xa4, 0xa6}),
         128},
        {SIM_OLED_SSD1306, "SSD1306", 32,
         cmd({0xae, 0xd5, 0x80, 0xa8, 0x1f, 0xd3, 0x00, 0x40, 0x8d, 0x14, 0x20, 0x00, 0xa1, 0xc8, 0xda, 0x02, 0x81,
              0x7f, 0xd9, 0xf1, 0xdb, 0x20, 0xa4, 0xa6}),
         128},
        {SIM_OLED_SH1106, "SH1106", 64,
         cmd({0xae, 0xd5, 0x80, 0xa8, 0x3f, 0xd3, 0x00, 0x40, 0xad, 0x8b, 0xa1, 0xc8, 0xda, 0x12, 0x81, 0x7f, 0xd9,
              0x22, 0xdb, 0x35, 0xa4, 0xa6}),
         132},
        {SIM_OLED_SH1106, "SH1106", 32,
         cmd({0xae, 0xd5, 0x80, 0xa8, 0x1f, 0xd3, 0x00, 0x40, 0xad, 0x8b, 0xa1, 0xc8, 0xda, 0x02, 0x81, 0x7f, 0xd9,
              0x22, 0xdb, 0x35, 0xa4, 0xa6}),
         132},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.model) + " " + std::to_string(c.height));
        Oled o(c.type, c.height, std::string("Model '") + c.model + "'\nSize '128x" + std::to_string(c.height) + "'\n");
        ASSERT_EQ(o.status, 0);
        int pages = c.height / 8;
        // the set-up, then every page of the RAM cleared (window, then the zeros), then display on
        ASSERT_EQ(writes.size(), 1u + 2u * (size_t)pages + 1u);
        EXPECT_EQ(writes[0], c.init);
        for (int p = 0; p < pages; p++) {
            Bytes window = c.type == SIM_OLED_SH1106 ? cmd({0xb0 + p, 0x00, 0x10}) : cmd({0x21, 0, 127, 0x22, p, p});
            EXPECT_EQ(writes[1 + 2 * (size_t)p], window);
            Bytes zeros((size_t)c.ram_cols + 1, 0);
            zeros[0] = 0x40;
            EXPECT_EQ(writes[2 + 2 * (size_t)p], zeros);
        }
        EXPECT_EQ(writes.back(), cmd({0xaf}));
        EXPECT_EQ(panel.violations, 0u) << panel.violation_list[0];
        EXPECT_EQ(DCOLS, 21);
        EXPECT_EQ(DROWS, c.height / 8);
        for (const std::string &line : sim_oled_text(&panel)) EXPECT_EQ(line, std::string(21, ' '));
    }
}

TEST(SSD1306, AChangedCharacterSendsOnlyItsPageAndColumns)
{
    for (int type : {SIM_OLED_SSD1306, SIM_OLED_SH1106}) {
        SCOPED_TRACE(sim_oled_name(type));
        Oled o(type, 64, std::string("Model '") + sim_oled_name(type) + "'\n");
        ASSERT_EQ(o.status, 0);
        put_text(2, 3, "velmora");
        EXPECT_EQ(sim_oled_text(&panel)[2], "   velmora           ");
        writes.clear();
        put_text(2, 3, "velmora");  // a steady screen sends nothing
        EXPECT_TRUE(writes.empty());
        put_text(2, 3, "velMora");  // 'm' -> 'M' in cell 6: pixel columns 36..40, page 2
        ASSERT_EQ(writes.size(), 2u);
        const int off = type == SIM_OLED_SH1106 ? 2 : 0;
        Bytes window = type == SIM_OLED_SH1106 ? cmd({0xb2, (36 + off) & 15, 0x10 | (36 + off) >> 4})
                                               : cmd({0x21, 36, 40, 0x22, 2, 2});
        EXPECT_EQ(writes[0], window);
        ASSERT_EQ(writes[1].size(), 6u);  // the data control byte and the glyph's five columns
        EXPECT_EQ(writes[1][0], 0x40);
        EXPECT_EQ(sim_oled_text(&panel)[2], "   velMora           ");
        EXPECT_EQ(panel.violations, 0u);
    }
}

TEST(SSD1306, ABarStepSendsOneColumn)
{
    Oled o(SIM_OLED_SSD1306, 64, "");
    ASSERT_EQ(o.status, 0);
    WIDGET_BAR bar{};
    bar.direction = DIR_EAST;
    bar.length = 20;  // 120 steps
    WIDGET w{};
    w.row = 5;
    w.col = 1;
    w.data = &bar;
    bar.val1 = bar.val2 = 60.0 / 120;
    ASSERT_EQ(drv_generic_pixel_bar_draw(&w), 0);
    for (int x = 6; x < 6 + 120; x++) EXPECT_EQ(lit(x, 41), x < 66) << x;
    writes.clear();
    bar.val1 = bar.val2 = 61.0 / 120;
    ASSERT_EQ(drv_generic_pixel_bar_draw(&w), 0);
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0], cmd({0x21, 66, 66, 0x22, 5, 5}));
    EXPECT_EQ(writes[1], (Bytes{0x40, 0x7f}));  // seven pixel rows lit, the cell's last one dark
    EXPECT_TRUE(lit(66, 40));
    EXPECT_FALSE(lit(67, 40));
    writes.clear();
    ASSERT_EQ(drv_generic_pixel_bar_draw(&w), 0);
    EXPECT_TRUE(writes.empty());
}

TEST(SSD1306, IconsAndVerticalBarsDrawTheirPixels)
{
    Oled o(SIM_OLED_SSD1306, 64, "");
    ASSERT_EQ(o.status, 0);
    // any number of icons: no user-defined characters are involved
    unsigned char maps[16] = {0x11, 0x0a, 0x04, 0x0a, 0x11, 0x00, 0x1f, 0x00, 0x1f, 0, 0, 0, 0, 0, 0, 0x1f};
    WIDGET_ICON icon[3];
    WIDGET w[3];
    for (int i = 0; i < 3; i++) {
        icon[i] = WIDGET_ICON{};
        icon[i].visible.valid = 1;
        icon[i].visible.result.type = 1;  // a number
        icon[i].visible.result.number = 1;
        icon[i].bitmap = maps;
        icon[i].maxmap = 2;
        icon[i].curmap = i == 2;
        icon[i].prvmap = -1;
        w[i] = WIDGET{};
        w[i].row = 1;
        w[i].col = 4 + i;
        w[i].data = &icon[i];
        ASSERT_EQ(drv_generic_pixel_icon_draw(&w[i]), 0);
    }
    for (int i = 0; i < 3; i++)
        for (int y = 0; y < 8; y++)
            for (int x = 0; x < 6; x++) {
                int want = x < 5 && ((maps[(i == 2 ? 8 : 0) + y] >> (4 - x)) & 1);
                EXPECT_EQ(lit((4 + i) * 6 + x, 8 + y), want) << i << " " << x << "," << y;
            }
    icon[0].visible.result.number = 0;  // hidden: a blank cell
    ASSERT_EQ(drv_generic_pixel_icon_draw(&w[0]), 0);
    EXPECT_EQ(sim_oled_text(&panel)[1][4], ' ');

    // a bar growing up from the bottom of rows 4 to 7: 32 steps, glyph-wide
    WIDGET_BAR bar{};
    bar.direction = DIR_NORTH;
    bar.length = 4;
    bar.val1 = 0.25;
    WIDGET b{};
    b.row = 4;
    b.col = 0;
    b.data = &bar;
    ASSERT_EQ(drv_generic_pixel_bar_draw(&b), 0);
    for (int y = 32; y < 64; y++) EXPECT_EQ(lit(2, y), y >= 56) << y;
    EXPECT_FALSE(lit(5, 63));
    EXPECT_TRUE(lit(4, 63));
    EXPECT_EQ(panel.violations, 0u);
}

TEST(SSD1306, RotateTurnsThePictureHalfWay)
{
    for (int type : {SIM_OLED_SSD1306, SIM_OLED_SH1106}) {
        SCOPED_TRACE(sim_oled_name(type));
        std::vector<uint8_t> upright;
        {
            Oled o(type, 64, std::string("Model '") + sim_oled_name(type) + "'\n");
            ASSERT_EQ(o.status, 0);
            put_text(0, 0, "Rotate me");
            upright = sim_oled_pixels(&panel);
        }
        Oled o(type, 64, std::string("Model '") + sim_oled_name(type) + "'\nRotate 1\n");
        ASSERT_EQ(o.status, 0);
        EXPECT_EQ(writes[0][12 - (type == SIM_OLED_SH1106 ? 2 : 0) + 1], 0xa0);
        put_text(0, 0, "Rotate me");
        std::vector<uint8_t> turned = sim_oled_pixels(&panel);
        size_t n = upright.size();
        for (size_t i = 0; i < n; i++) ASSERT_EQ(turned[n - 1 - i], upright[i]) << i;
        EXPECT_EQ(sim_oled_text(&panel)[0], std::string(21, ' '));  // the text is at the bottom now
    }
}

TEST(SSD1306, BacklightAndBrightnessSwitchTheDisplayAndSetTheContrast)
{
    Oled o(SIM_OLED_SSD1306, 32, "Size '128x32'\nContrast 200\nBacklight 0\n");
    ASSERT_EQ(o.status, 0);
    EXPECT_EQ(panel.contrast, 200);
    EXPECT_EQ(panel.on, 0);
    put_text(0, 0, "dark");
    for (const std::string &line : sim_oled_text(&panel)) EXPECT_EQ(line, std::string(21, ' '));
    void *tree = nullptr;
    RESULT r = {0, 0, 0.0, nullptr};
    for (auto [expr, value] : std::vector<std::pair<const char *, double>>{
             {"LCD::backlight(1)", 1}, {"LCD::brightness(300)", 255}, {"LCD::brightness(-4)", 0}}) {
        ASSERT_EQ(Compile(expr, &tree), 0);
        Eval(tree, &r);
        EXPECT_EQ(R2N(&r), value) << expr;
        DelTree(tree);
    }
    DelResult(&r);
    EXPECT_EQ(panel.on, 1);
    EXPECT_EQ(panel.contrast, 0);
    EXPECT_EQ(sim_oled_text(&panel)[0], "dark                 ");
}

TEST(SSD1306, BadSettingsFailTheStart)
{
    struct Case {
        const char *keys, *message;
    } cases[] = {
        {"Model 'SSD1309'\n", "SSD1306: Display:OLED.Model 'SSD1309' is unknown from "},
        {"Size '128x48'\n", "SSD1306: bad Display:OLED.Size '128x48' from "},
        {"Rotate 2\n", nullptr},
        {"Refresh -1\n", nullptr},
    };
    for (const Case &c : cases) {
        MessageCapture mc;
        Oled o(SIM_OLED_SSD1306, 64, c.keys);
        EXPECT_EQ(o.status, -1) << c.keys;
        EXPECT_TRUE(writes.empty());
        bool found = c.message == nullptr;
        for (const std::string &t : mc.texts(0)) found |= t.rfind(c.message ? c.message : "", 0) == 0;
        EXPECT_TRUE(found) << c.keys;
    }
}

TEST(SSD1306, GoodbyeLeavesTheGreetingOrTurnsTheDisplayOff)
{
    {
        Oled o(SIM_OLED_SSD1306, 64, "");
        ASSERT_EQ(o.status, 0);
        put_text(4, 0, "busy");
        EXPECT_EQ(drv_SSD1306_quit(0), 0);
        o.status = -1;
        std::vector<std::string> text = sim_oled_text(&panel);
        EXPECT_EQ(text[0], "  ***  Ordane  ***   ");
        EXPECT_EQ(text[2], "      goodbye!       ");
        EXPECT_EQ(text[4], std::string(21, ' '));
        EXPECT_EQ(panel.on, 1);
    }
    Oled o(SIM_OLED_SSD1306, 64, "");
    ASSERT_EQ(o.status, 0);
    put_text(4, 0, "busy");
    EXPECT_EQ(drv_SSD1306_quit(1), 0);
    o.status = -1;
    EXPECT_EQ(panel.on, 0);
    EXPECT_EQ(writes.back(), cmd({0xae}));
}

// Gone, the module gets one failed write and then nothing but a reopen every two seconds
// while the screen goes on changing; back (with the RAM and set-up of a power-on), it gets
// its set-up, contrast, rotation and inversion and the whole current frame.
TEST(SSD1306, PanelThatGoesAwayGetsItsSetUpAndTheWholeFrameWhenItIsBack)
{
    struct Case {
        int type, height, rotate, invert;
    } cases[] = {{SIM_OLED_SSD1306, 64, 0, 0}, {SIM_OLED_SSD1306, 32, 0, 1}, {SIM_OLED_SH1106, 64, 1, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(sim_oled_name(c.type)) + " " + std::to_string(c.height));
        Oled o(c.type, c.height,
               std::string("Model '") + sim_oled_name(c.type) + "'\nSize '128x" + std::to_string(c.height) +
                   "'\nRotate " + std::to_string(c.rotate) + "\nInvert " + std::to_string(c.invert) + "\n");
        ASSERT_EQ(o.status, 0);
        put_text(0, 0, "before");
        put_text(3, 2, "steady");
        ASSERT_TRUE(shows_frame(c.rotate, c.invert));

        MessageCapture mc;
        const std::string lost = std::string("SSD1306: display lost: ") + strerror(ENXIO) + "; reopening it every 2 seconds";
        unplugged = ENXIO;
        tries = opens = 0;
        put_text(0, 0, "away");
        EXPECT_EQ(tries, 1);
        put_text(1, 0, "while away");
        EXPECT_EQ(drv_SSD1306_contrast(50), 50);
        run(2500);  // one reopen fails on the way
        EXPECT_EQ(tries, 1);
        EXPECT_EQ(opens, 1);
        EXPECT_EQ(mc.texts(0), std::vector<std::string>{lost});

        unplugged = 0;
        sim_oled_init(&panel, c.type, c.height, 0x3c);  // powered up again
        ASSERT_FALSE(shows_frame(c.rotate, c.invert));
        run(2000);
        EXPECT_EQ(opens, 2);
        EXPECT_TRUE(shows_frame(c.rotate, c.invert));
        EXPECT_EQ(panel.contrast, 50);
        EXPECT_EQ(panel.inverse, c.invert);
        EXPECT_EQ(panel.on, 1);
        EXPECT_EQ(panel.violations, 0u) << panel.violation_list[0];
        if (!c.rotate && !c.invert) {
            EXPECT_EQ(sim_oled_text(&panel)[0], "awayre               ");
            EXPECT_EQ(sim_oled_text(&panel)[1], "while away           ");
        }
        EXPECT_EQ(mc.texts(0), (std::vector<std::string>{lost, "SSD1306: display is back"}));
        writes.clear();
        put_text(1, 0, "while away");  // the RAM copy is right again: nothing to send
        EXPECT_TRUE(writes.empty());
    }
}

// Refresh: every so many seconds the set-up with the display's state and every byte of the
// frame, which mends a controller upset by noise, without switching it off or clearing it
// first; between two refreshes a steady screen sends nothing, and without the key never.
TEST(SSD1306, RefreshSendsTheSetUpAndTheWholeFrameAndNothingBetween)
{
    struct Case {
        int type;
        const char *keys;
        size_t bytes;  // one refresh: the set-up with display on, then each page's window and 128 columns
    } cases[] = {
        {SIM_OLED_SSD1306, "Refresh 5\n", (1 + 23 + 1) + 8 * (7 + 1 + 128)},
        {SIM_OLED_SH1106, "Model 'SH1106'\nRefresh 5\n", (1 + 21 + 1) + 8 * (4 + 1 + 128)},
        {SIM_OLED_SSD1306, "", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.keys);
        Oled o(c.type, 64, c.keys);
        ASSERT_EQ(o.status, 0);
        put_text(0, 0, "refreshed");
        put_text(7, 15, "steady");
        Bytes setup(writes[0].begin() + 1, writes[0].end());  // after the control byte and the display off
        writes.clear();
        // noise: a flipped byte, a lost contrast, inversion and addressing mode
        panel.ram[0][5] ^= 0xff;
        panel.contrast = 3;
        panel.inverse = 1;
        panel.mode = 2;
        ASSERT_FALSE(shows_frame(0, 0));
        run(4999);
        EXPECT_TRUE(writes.empty());
        run(1);
        if (c.bytes == 0) {
            run(60000);
            EXPECT_TRUE(writes.empty());
            continue;
        }
        size_t bytes = 0;
        for (const Bytes &w : writes) bytes += w.size();
        EXPECT_EQ(bytes, c.bytes);
        ASSERT_EQ(writes.size(), 1u + 2u * 8u);
        setup[0] = 0x00;  // the set-up as at the start, then display on; never off
        setup.push_back(0xaf);
        EXPECT_EQ(writes[0], setup);
        EXPECT_TRUE(shows_frame(0, 0));
        EXPECT_EQ(panel.contrast, 0x7f);
        EXPECT_EQ(panel.violations, 0u) << panel.violation_list[0];
        writes.clear();
        run(10000);  // two more, and nothing else
        bytes = 0;
        for (const Bytes &w : writes) bytes += w.size();
        EXPECT_EQ(bytes, 2 * c.bytes);
        EXPECT_EQ(writes.size(), 2u * (1u + 2u * 8u));
    }
}

}  // namespace
