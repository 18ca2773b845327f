// The HD44780 driver, the text layer, widgets and layout together, on the fake
// clock, against the pin-level model: what reaches the glass, the glyphs, the GPO
// latch and the bytes on the bus.
#include <gtest/gtest.h>

#include <errno.h>
#include <string.h>

#include <algorithm>

#include "core/clock.h"
#include "drivers/drv_HD44780.h"
#include "drivers/drv_generic_gpio.h"
#include "expr/evaluator.h"
#include "support/hd_session.h"
#include "support/messages.h"

namespace {

const char *kWidgets = R"(
Widget Title {
    class 'Text'
    expression title
    width 20
    update 100
}
Widget Load {
    class 'Text'
    prefix 'L '
    expression load
    precision 1
    width 6
    align 'R'
    update 100
}
Widget Dual {
    class 'Bar'
    expression b1
    expression2 b2
    length 10
    min 0
    max 100
    update 100
}
Widget Hollow {
    class 'Bar'
    expression b1
    length 10
    min 0
    max 100
    style 'H'
    update 100
}
Widget Blink {
    class 'Icon'
    speed 200
    Bitmap.Row1 '.....|*****'
    Bitmap.Row2 '.....|*...*'
    Bitmap.Row3 '.....|*...*'
    Bitmap.Row4 '..*..|*...*'
    Bitmap.Row5 '.....|*...*'
    Bitmap.Row6 '.....|*...*'
    Bitmap.Row7 '.....|*...*'
    Bitmap.Row8 '.....|*****'
}
Widget Led {
    class 'GPO'
    expression led
    update 100
}
Layout Demo {
    Row1.Col1 'Title'
    Row2.Col1 'Dual'
    Row2.Col15 'Load'
    Row3.Col1 'Hollow'
    Row4.Col20 'Blink'
    gpo1 'Led'
}
Layout Steady {
    Row1.Col1 'Title'
    Row2.Col1 'Dual'
    Row2.Col15 'Load'
    Row3.Col1 'Hollow'
}
)";

std::string full_config(const std::string &display_lines, const char *port = "'/dev/parport0'")
{
    return std::string("Display LCD {\nDriver 'HD44780'\nPort ") + port + "\n" + display_lines + "}\n" + kWidgets;
}

void set_values(const char *title, double load, double b1, double b2, double led)
{
    SetVariableString("title", title);
    SetVariableNumeric("load", load);
    SetVariableNumeric("b1", b1);
    SetVariableNumeric("b2", b2);
    SetVariableNumeric("led", led);
}

// The codes on a row as the driver's widgets place them: bars use 255 (full),
// 32 (empty) and user characters 0-7.
std::string row(int r)
{
    return model_rows()[(size_t)r];
}

std::vector<unsigned char> glyph(std::initializer_list<unsigned char> rows)
{
    return std::vector<unsigned char>(rows);
}

const std::vector<unsigned char> kUpperHalf = glyph({0x1f, 0x1f, 0x1f, 0x1f, 0, 0, 0, 0});
const std::vector<unsigned char> kHollow = glyph({0x1f, 0, 0, 0, 0, 0, 0, 0x1f});
const std::vector<unsigned char> kHollowEnd = glyph({0x1f, 1, 1, 1, 1, 1, 1, 0x1f});
const std::vector<unsigned char> kFrame = glyph({0x1f, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x1f});
const std::vector<unsigned char> kDot = glyph({0, 0, 0, 4, 0, 0, 0, 0});

struct Bus {
    const char *name;
    std::string lines;
    const char *port;
    int bits, i2c;
    int gone;  // how the bus fails once the display is unplugged
};

// the case's name in test listings, not its bytes
void PrintTo(const Bus &c, std::ostream *os)
{
    *os << c.name;
}

class Demo20x4 : public ::testing::TestWithParam<Bus> {};

}  // namespace

// The 20x4 demo: text, a dual bar, a hollow bar, an animated icon and a GPO.
TEST_P(Demo20x4, ShowsTheLayoutAnimatesAndFollowsChanges)
{
    const Bus &b = GetParam();
    ModelSetup s;
    s.bits = b.bits;
    s.i2c = b.i2c;
    if (!b.i2c)
        s.wires = {{"GPO", "INIT"}};
    MessageCapture mc;
    HdSession hs(full_config(std::string("Size '20x4'\nIcons 1\nGPOs 2\n") + (b.i2c ? "" : "Wire.GPO 'INIT'\n") + b.lines, b.port), s);
    ASSERT_EQ(hs.status(), 0);
    set_values("velmora", 42.5, 50, 30, 1);
    ASSERT_EQ(hs.layout("Demo"), 0);
    hs.run(50);

    EXPECT_EQ(row(0), "velmora             ");
    // dual bar: 25 and 15 of 50 pixels, so 3 full cells, 2 upper halves, 5 empty
    int upper = (unsigned char)row(1)[3];
    EXPECT_EQ(row(1), std::string(3, '\xff') + std::string(2, (char)upper) + std::string(5, ' ') + "    L 42.5");
    EXPECT_LT(upper, 8);
    EXPECT_EQ(model_glyph(0, upper), kUpperHalf);
    // hollow bar: the full cells are the fixed full character, the rest outlined, with an end mark
    std::string r2 = row(2);
    int hollow = (unsigned char)r2[5], end = (unsigned char)r2[9];
    EXPECT_EQ(r2, std::string(5, '\xff') + std::string(4, (char)hollow) + (char)end + std::string(10, ' '));
    EXPECT_EQ(model_glyph(0, hollow), kHollow);
    EXPECT_EQ(model_glyph(0, end), kHollowEnd);
    // the icon takes the highest user character and starts at its second map
    EXPECT_EQ(row(3), std::string(19, ' ') + "\x07");
    EXPECT_EQ(model_glyph(0, 7), kFrame);
    hs.run(200);
    EXPECT_EQ(model_glyph(0, 7), kDot);
    hs.run(200);
    EXPECT_EQ(model_glyph(0, 7), kFrame);

    if (!b.i2c) {
        EXPECT_EQ(model().port.pp.gpo, 0x01);
        SetVariableNumeric("led", 0);
    }
    SetVariableString("title", "velmora 2");
    SetVariableNumeric("b1", 100);
    hs.run(100);
    EXPECT_EQ(row(0), "velmora 2           ");
    EXPECT_EQ(row(2).substr(0, 10), std::string(10, '\xff'));
    EXPECT_EQ(row(1).substr(0, 5), std::string(3, '\xff') + std::string(2, (char)upper));
    if (!b.i2c) {
        EXPECT_EQ(model().port.pp.gpo, 0x00);
    }

    EXPECT_EQ(sim_lcd_violations(&model().port.lcd), 0u) << sim_lcd_violation_text(&model().port.lcd);
    for (const auto &m : mc.texts(0)) {
        if (m.compare(0, 8, "udelay: ") == 0)
            continue;
        if (b.i2c && (m == "HD44780: GPO's are not supported on the I2C bus!" ||
                      m == "HD44780: gpio_draw(1): GPO out of range (0..0)"))
            continue;
        ADD_FAILURE() << m;
    }
}

// Unplugged, the display is left alone (one failed transfer, then nothing but a reopen
// every two seconds) while the widgets go on; plugged in again it gets the whole
// current screen, its glyphs, the GPO latch and the backlight back.
TEST_P(Demo20x4, DisplayThatGoesAwayIsRestoredWhenItIsBack)
{
    const Bus &b = GetParam();
    ModelSetup s;
    s.bits = b.bits;
    s.i2c = b.i2c;
    s.wires = {{"BACKLIGHT", b.i2c ? "DB7" : "SLCTIN"}};
    if (!b.i2c)
        s.wires.push_back({"GPO", "INIT"});
    std::string lines = std::string("Size '20x4'\nIcons 1\nGPOs 2\nBacklight 1\n") +
                        (b.i2c ? "Wire.BACKLIGHT 'DB7'\n" : "Wire.GPO 'INIT'\nWire.BACKLIGHT 'SLCTIN'\n") + b.lines;
    MessageCapture mc;
    auto said = [&mc] {  // without the I2C layout's complaint about its GPO at every draw
        std::vector<std::string> t;
        for (const auto &m : mc.texts(0))
            if (m != "HD44780: gpio_draw(1): GPO out of range (0..0)")
                t.push_back(m);
        return t;
    };
    HdSession hs(full_config(lines, b.port), s);
    ASSERT_EQ(hs.status(), 0);
    set_values("velmora", 42.5, 50, 30, 1);
    ASSERT_EQ(hs.layout("Demo"), 0);
    hs.run(50);
    ASSERT_EQ(row(0), "velmora             ");
    std::vector<std::string> shown = model_rows();
    int upper = (unsigned char)shown[1][3], hollow = (unsigned char)shown[2][5], end = (unsigned char)shown[2][9];

    const std::string lost = std::string("HD44780: display lost: ") + strerror(b.gone) + "; reopening it every 2 seconds";
    mc.clear();
    model_unplug(b.gone);
    SetVariableString("title", "while away");
    hs.run(2500);  // one reopen fails on the way
    EXPECT_EQ(said(), std::vector<std::string>{lost});
    EXPECT_EQ(model().refused, 1u);
    EXPECT_EQ(std::count(model().calls.begin(), model().calls.end(), std::string("open ") + (b.i2c ? "/dev/i2c-1" : "/dev/parport0")), 2);

    model_replug();
    ASSERT_EQ(row(0), std::string(20, ' '));
    hs.run(2000);
    EXPECT_EQ(row(0), "while away          ");
    for (int r = 1; r < 4; r++)
        EXPECT_EQ(row(r), shown[(size_t)r]) << "row " << r;
    EXPECT_EQ(model_glyph(0, upper), kUpperHalf);
    EXPECT_EQ(model_glyph(0, hollow), kHollow);
    EXPECT_EQ(model_glyph(0, end), kHollowEnd);
    EXPECT_TRUE(model_glyph(0, 7) == kFrame || model_glyph(0, 7) == kDot);
    EXPECT_EQ(model().port.lcd.backlight, 1);
    if (!b.i2c) {
        EXPECT_EQ(model().port.pp.gpo, 0x01);
    }
    EXPECT_EQ(sim_lcd_violations(&model().port.lcd), 0u) << sim_lcd_violation_text(&model().port.lcd);
    EXPECT_EQ(said(), (std::vector<std::string>{lost, "HD44780: display is back"}));
}

INSTANTIATE_TEST_SUITE_P(Buses, Demo20x4,
                         ::testing::Values(Bus{"parport8", "", "'/dev/parport0'", 8, 0, ENODEV},
                                           Bus{"parport4", "Bits 4\n", "'/dev/parport0'", 4, 0, EIO},
                                           Bus{"i2c", "Bus 'i2c'\nDevice 39\nBits 4\n", "'/dev/i2c-1'", 4, 1, ENXIO}),
                         [](const ::testing::TestParamInfo<Bus> &i) { return std::string(i.param.name); });

TEST(HD44780Integration, SteadyScreenSendsNothingAndOneChangeSendsOneMoveAndOneByte)
{
    HdSession hs(full_config("Size '20x4'\n"), ModelSetup());
    ASSERT_EQ(hs.status(), 0);
    set_values("steady", 1.5, 40, 20, 0);
    ASSERT_EQ(hs.layout("Steady"), 0);
    hs.run(50);
    ASSERT_EQ(row(0), "steady              ");

    model_clear_traffic();
    hs.run(1000);  // ten more passes of every widget
    EXPECT_EQ(model_count(0), 0u) << model_traffic();

    SetVariableString("title", "steadY");
    hs.run(100);
    EXPECT_EQ(model_traffic(), "c0 I 0x85 set DDRAM 0x05\nc0 D 0x59 'Y'\n");
    EXPECT_EQ(row(0), "steadY              ");
}

// A controller's wait runs from the enable pulse that ended its byte: a write spins only
// until the next pulse may follow, never after its last byte, and the model, busy for
// exactly the configured 80 us, sees no write too soon.
TEST(HD44780Integration, WaitsRunFromTheLastPulseAndNotPastTheLastByte)
{
    for (const char *bits : {"", "Bits 4\n"}) {
        SCOPED_TRACE(*bits ? "4-bit" : "8-bit");
        ModelSetup s;
        s.bits = *bits ? 4 : 8;
        s.hd.timing.exec_ns = 80000;
        s.hd.timing.data_ns = 80000;
        HdSession hs(full_config(std::string("Size '20x4'\n") + bits), s);
        ASSERT_EQ(hs.status(), 0);
        clock_advance(10);  // the start-up's last wait is over
        sim_hd_clear_violations(&model().port.lcd.hd[0]);
        model_clear_traffic();
        long long t0 = model_now_us();
        drv_HD_write(0, 0, "ab", 2);  // set address, a, b: two waits between three bytes
        long long spent = model_now_us() - t0;
        EXPECT_GE(spent, 160);
        EXPECT_LT(spent, 200) << "no wait after the last byte";
        drv_HD_write(1, 0, "c", 1);  // at once: the wait owed by b comes first
        EXPECT_GE(model_now_us() - t0, 320);
        EXPECT_EQ(model_rows()[0].substr(0, 2), "ab");
        EXPECT_EQ(model_rows()[1].substr(0, 1), "c");
        EXPECT_EQ(sim_lcd_violations(&model().port.lcd), 0u) << sim_lcd_violation_text(&model().port.lcd);
    }
}

TEST(HD44780Integration, FortyByFourOnTwoControllers)
{
    ModelSetup s;
    s.cols = 40;
    s.controllers = 2;
    s.wires = {{"ENABLE2", "INIT"}};
    HdSession hs(full_config("Controllers 2\nSize '40x4'\nWire.ENABLE2 'INIT'\n") +
                     "Layout Big {\n Row1.Col1 'Title'\n Row3.Col21 'Title'\n Row4.Col1 'Dual'\n Row4.Col31 'Load'\n}\n",
                 s);
    ASSERT_EQ(hs.status(), 0);
    set_values("two controllers", 7, 100, 100, 0);
    model_clear_traffic();
    ASSERT_EQ(hs.layout("Big"), 0);
    hs.run(50);
    EXPECT_EQ(row(0), "two controllers" + std::string(25, ' '));
    EXPECT_EQ(row(1), std::string(40, ' '));
    EXPECT_EQ(row(2), std::string(20, ' ') + "two controllers     ");
    EXPECT_EQ(row(3), std::string(10, '\xff') + std::string(20, ' ') + "L  7.0" + std::string(4, ' '));
    EXPECT_EQ(model_count(SIM_HD_DATA, 0), 15u);  // row 0 only: the second controller holds rows 2 and 3
    EXPECT_EQ(sim_lcd_violations(&model().port.lcd), 0u) << sim_lcd_violation_text(&model().port.lcd);
}

TEST(HD44780Integration, SixteenByOne)
{
    ModelSetup s;
    s.cols = 16;
    s.rows = 1;
    HdSession hs(full_config("Size '16x1'\n") + "Layout One {\n Row1.Col1 'Title'\n}\n", s);
    ASSERT_EQ(hs.status(), 0);
    SetVariableString("title", "sixteen by one!!");
    ASSERT_EQ(hs.layout("One"), 0);
    hs.run(50);
    EXPECT_EQ(row(0), "sixteen by one!!");
    model_clear_traffic();
    SetVariableString("title", "sixteen bY one!!");
    hs.run(100);
    EXPECT_EQ(model_traffic(), "c0 I 0xc1 set DDRAM 0x41\nc0 D 0x59 'Y'\n");
    EXPECT_EQ(row(0), "sixteen bY one!!");
}

TEST(HD44780Integration, Hd66712InFourLineMode)
{
    ModelSetup s;
    s.hd.hd66712 = 1;
    HdSession hs(full_config("Model 'HD66712'\nSize '20x4'\n"), s);
    ASSERT_EQ(hs.status(), 0);
    set_values("HD66712", 99.9, 10, 90, 0);
    ASSERT_EQ(hs.layout("Steady"), 0);
    hs.run(50);
    EXPECT_TRUE(model().port.lcd.hd[0].nw);
    EXPECT_EQ(row(0), "HD66712             ");
    EXPECT_EQ(row(1).substr(14), "L 99.9");
    EXPECT_EQ(row(2).substr(0, 1), "\xff");
    EXPECT_EQ(row(3), std::string(20, ' '));
    EXPECT_EQ(sim_lcd_violations(&model().port.lcd), 0u) << sim_lcd_violation_text(&model().port.lcd);
}

TEST(HD44780Integration, BusyPollingOnAControllerThatNeverGetsReadyStillShowsTheLayout)
{
    ModelSetup s;
    s.wires = {{"RW", "INIT"}};
    s.hd.busy_stuck = 1;
    MessageCapture mc;
    HdSession hs(full_config("Size '20x4'\nUseBusy 1\nWire.RW 'INIT'\n"), s);
    ASSERT_EQ(hs.status(), 0);
    set_values("stuck busy", 5, 50, 50, 0);
    ASSERT_EQ(hs.layout("Steady"), 0);
    hs.run(2000);
    EXPECT_TRUE(mc.has("HD44780: too many busy flag failures, turning off busy flag checking."));
    EXPECT_EQ(row(0), "stuck busy          ");
    EXPECT_EQ(row(1).substr(14), "L  5.0");
}
