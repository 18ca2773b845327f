// I2C backpacks: the expander outputs that carry D4-D7 and the backlight, the
// exact bytes the expander receives for each layout, and whole layouts on the
// common adapter with the backlight switched from an expression.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drivers/drv_HD44780.h"
#include "expr/evaluator.h"
#include "support/hd_session.h"
#include "support/messages.h"

namespace {

typedef std::vector<uint8_t> Bytes;
typedef std::vector<std::pair<std::string, std::string>> Wires;

// The common adapter: RS P0, RW P1, E P2, backlight P3, D4-D7 on P4-P7.
const Wires kCommon = {{"RS", "DB0"}, {"RW", "DB1"}, {"ENABLE", "DB2"}, {"BACKLIGHT", "DB3"}, {"D4", "DB4"}, {"D5", "DB5"}, {"D6", "DB6"}, {"D7", "DB7"}};
// The other layout: the daemon's defaults (D4-D7 on P0-P3, RS P4, RW P5, E P6), backlight P7.
const Wires kLowNibble = {{"BACKLIGHT", "DB7"}};

std::string wire_keys(const Wires &w)
{
    std::string s;
    for (const auto &p : w)
        s += "Wire." + p.first + " '" + p.second + "'\n";
    return s;
}

std::string display(const std::string &lines, const std::string &size = "20x4")
{
    return "Display LCD {\nDriver 'HD44780'\nBus 'i2c'\nPort '/dev/i2c-1'\nDevice 39\nBits 4\nSize '" + size +
           "'\n" + lines + "}\n";
}

ModelSetup backpack(const Wires &w, int cols = 20, int rows = 4)
{
    ModelSetup s;
    s.i2c = 1;
    s.cols = cols;
    s.rows = rows;
    s.wires = w;
    return s;
}

Bytes &stream()
{
    return model().port.x.stream;
}

double eval(const char *expr)
{
    void *tree = nullptr;
    EXPECT_EQ(Compile(expr, &tree), 0) << expr;
    RESULT r = {0, 0, 0.0, nullptr};
    Eval(tree, &r);
    double v = R2N(&r);
    DelResult(&r);
    DelTree(tree);
    return v;
}

// The exact expander bytes of each step: start-up head, "A" at the home position
// (set address 0x80, then the character), the backlight off and the same again, the stop.
struct Traffic {
    const char *name;
    Wires wires;
    Bytes reset_head;  // the four reset half-bytes and the function set 0x28
    Bytes write_a;
    Bytes light_off;     // LCD::backlight(0)
    Bytes write_a_dark;  // "A" one column on, after the backlight went off
    Bytes light_on;      // LCD::backlight(1)
    Bytes stop;
    int plain = 0;  // the adapter takes plain I2C writes
};

// the case's name in test listings, not its bytes
void PrintTo(const Traffic &c, std::ostream *os)
{
    *os << c.name;
}

class ExpanderBytes : public ::testing::TestWithParam<Traffic> {};

TEST_P(ExpanderBytes, ForEachStep)
{
    const Traffic &t = GetParam();
    ModelSetup ms = backpack(t.wires);
    ms.plain_i2c = t.plain;
    ms.hd.check_bus_timing = 1;
    HdSession hs(display(wire_keys(t.wires)), ms);
    ASSERT_EQ(hs.status(), 0);
    ASSERT_GE(stream().size(), t.reset_head.size());
    EXPECT_EQ(Bytes(stream().begin(), stream().begin() + (long)t.reset_head.size()), t.reset_head);

    stream().clear();
    drv_HD_write(0, 0, "A", 1);
    EXPECT_EQ(stream(), t.write_a);
    EXPECT_EQ(model_rows()[0][0], 'A');

    const SIM_LCD &lcd = model().port.lcd;
    int wired = !t.light_on.empty();
    EXPECT_EQ(lcd.backlight, wired);  // the expander comes up with its outputs high

    stream().clear();
    EXPECT_EQ(eval("LCD::backlight(0)"), 0);
    EXPECT_EQ(stream(), t.light_off);
    EXPECT_EQ(lcd.backlight, 0);
    stream().clear();
    drv_HD_write(0, 1, "A", 1);
    EXPECT_EQ(stream(), t.write_a_dark);
    EXPECT_EQ(model_rows()[0].substr(0, 2), "AA");

    stream().clear();
    EXPECT_EQ(eval("LCD::backlight(1)"), 1);
    EXPECT_EQ(stream(), t.light_on);
    EXPECT_EQ(lcd.backlight, wired);

    stream().clear();
    EXPECT_EQ(hs.quit(), 0);
    EXPECT_EQ(Bytes(stream().end() - (long)t.stop.size(), stream().end()), t.stop);
    EXPECT_EQ(sim_lcd_violations(&model().port.lcd), 0u) << sim_lcd_violation_text(&model().port.lcd);
}

// SMBus only, without backlight wiring: a half-byte is one block write (command byte, count 2,
// the value with enable, the value) where the count byte leaves RS as it is, else a byte-data
// write and a byte; with a backlight three single bytes, each with it. Every case runs with
// the model's bus-timing checks on.
INSTANTIATE_TEST_SUITE_P(
    Layouts, ExpanderBytes,
    ::testing::Values(
        Traffic{"defaults",
                {},
                {0x03, 0x02, 0x43, 0x03, 0x03, 0x02, 0x43, 0x03, 0x03, 0x02, 0x43, 0x03, 0x02, 0x02, 0x42, 0x02,
                 0x02, 0x02, 0x42, 0x02, 0x08, 0x02, 0x48, 0x08},
                // a character's half-bytes: the count byte 2 would drop RS just before the
                // enable rises, so a byte-data write (state, enable) and a byte (enable low)
                {0x08, 0x02, 0x48, 0x08, 0x00, 0x02, 0x40, 0x00, 0x14, 0x54, 0x14, 0x11, 0x51, 0x11},
                {},  // no backlight wired: the call changes nothing
                {0x08, 0x02, 0x48, 0x08, 0x01, 0x02, 0x41, 0x01, 0x14, 0x54, 0x14, 0x11, 0x51, 0x11},
                {},
                {0x00, 0x00}},
        Traffic{"common",
                kCommon,
                {0x38, 0x3C, 0x38, 0x38, 0x3C, 0x38, 0x38, 0x3C, 0x38, 0x28, 0x2C, 0x28, 0x28, 0x2C, 0x28, 0x88,
                 0x8C, 0x88},
                {0x88, 0x8C, 0x88, 0x08, 0x0C, 0x08, 0x49, 0x4D, 0x49, 0x19, 0x1D, 0x19},
                {0x00},
                {0x80, 0x84, 0x80, 0x10, 0x14, 0x10, 0x41, 0x45, 0x41, 0x11, 0x15, 0x11},
                {0x08},
                {0x00, 0x00}},
        Traffic{"low_nibble",
                kLowNibble,
                {0x83, 0xC3, 0x83, 0x83, 0xC3, 0x83, 0x83, 0xC3, 0x83, 0x82, 0xC2, 0x82, 0x82, 0xC2, 0x82, 0x88,
                 0xC8, 0x88},
                {0x88, 0xC8, 0x88, 0x80, 0xC0, 0x80, 0x94, 0xD4, 0x94, 0x91, 0xD1, 0x91},
                {0x00},
                {0x08, 0x48, 0x08, 0x01, 0x41, 0x01, 0x14, 0x54, 0x14, 0x11, 0x51, 0x11},
                {0x80},
                {0x00, 0x00}},
        // Plain writes: the states of a run one after another; the set-up state only where
        // RS changes, the enable rising with the new half-byte otherwise.
        Traffic{"plain_defaults",
                {},
                {0x03, 0x43, 0x03, 0x43, 0x03, 0x43, 0x03, 0x42, 0x02, 0x42, 0x02, 0x48, 0x08},
                {0x48, 0x08, 0x40, 0x00, 0x14, 0x54, 0x14, 0x51, 0x11},
                {},
                {0x08, 0x48, 0x08, 0x41, 0x01, 0x14, 0x54, 0x14, 0x51, 0x11},
                {},
                {0x00, 0x00},
                1},
        Traffic{"plain_common",
                kCommon,
                {0x38, 0x3C, 0x38, 0x3C, 0x38, 0x3C, 0x38, 0x2C, 0x28, 0x2C, 0x28, 0x8C, 0x88},
                {0x8C, 0x88, 0x0C, 0x08, 0x49, 0x4D, 0x49, 0x1D, 0x19},
                {0x00},
                {0x84, 0x80, 0x14, 0x10, 0x41, 0x45, 0x41, 0x15, 0x11},
                {0x08},
                {0x00, 0x00},
                1}),
    [](const ::testing::TestParamInfo<Traffic> &i) { return std::string(i.param.name); });

TEST(I2cBackpack, WiringErrorsFailTheStart)
{
    struct {
        std::string keys;
        std::vector<std::string> msgs;  // %s stands for the configuration file
    } cases[] = {
        {"Wire.D5 'P5'\n",
         {"HD44780: unknown signal <P5> for wire <D5>", "HD44780: should be DB0..7 or GND",
          "HD44780: start display failed!"}},
        {"Wire.BACKLIGHT 'DB8'\n",
         {"HD44780: unknown signal <DB8> for wire <BACKLIGHT>", "HD44780: should be DB0..7 or GND",
          "HD44780: start display failed!"}},
        // the data lines moved up, but RS left on its default output
        {"Wire.D4 'DB4'\nWire.D5 'DB5'\nWire.D6 'DB6'\nWire.D7 'DB7'\n",
         {"HD44780: bad Display:LCD.Wire.D4 'DB4' from %s, already used by Wire.RS",
          "HD44780: start display failed!"}},
        {"Wire.BACKLIGHT 'DB6'\n",
         {"HD44780: bad Display:LCD.Wire.BACKLIGHT 'DB6' from %s, already used by Wire.ENABLE",
          "HD44780: start display failed!"}},
    };
    for (const auto &c : cases) {
        MessageCapture mc;
        HdSession hs(display(c.keys), backpack({}));
        EXPECT_EQ(hs.status(), -1) << c.keys;
        std::vector<std::string> want, got;
        for (std::string m : c.msgs) {
            size_t p = m.find("%s");
            if (p != std::string::npos)
                m.replace(p, 2, hs.cf->path());
            want.push_back(m);
        }
        for (const auto &t : mc.texts(0))
            if (t.compare(0, 7, "udelay:") != 0)
                got.push_back(t);
        EXPECT_EQ(got, want) << c.keys;
    }
}

TEST(I2cBackpack, BacklightKeySetsTheStartState)
{
    struct {
        const char *key;
        int lit;
        const char *msg;
    } cases[] = {
        {"", 1, nullptr},
        {"Backlight 0\n", 0, "HD44780: backlight disabled"},
        {"Backlight 1\n", 1, "HD44780: backlight enabled"},
    };
    for (const auto &c : cases) {
        MessageCapture mc;
        HdSession hs(display(wire_keys(kCommon) + c.key), backpack(kCommon));
        ASSERT_EQ(hs.status(), 0) << c.key;
        EXPECT_EQ(model().port.lcd.backlight, c.lit) << c.key;
        EXPECT_EQ(model().port.x.out & 0x08, c.lit ? 0x08 : 0) << c.key;
        if (c.msg) {
            EXPECT_TRUE(mc.has(c.msg)) << c.key;
        }
        // the light goes out with the expander's outputs at the stop
        hs.quit();
        EXPECT_EQ(model().port.lcd.backlight, 0);
    }
}

const char *kLayout = R"(
Widget Clock {
    class 'Text'
    prefix 'Up '
    expression n
    width 8
    update 100
}
Widget Light {
    class 'Text'
    expression LCD::backlight(light)
    precision 0
    width 2
    update 100
}
Widget Bar {
    class 'Bar'
    expression b
    length 8
    min 0
    max 100
    update 100
}
Layout Small {
    Row1.Col1 'Clock'
    Row1.Col15 'Light'
    Row2.Col1 'Bar'
}
Layout Large {
    Row1.Col1 'Clock'
    Row2.Col19 'Light'
    Row4.Col13 'Bar'
}
)";

// Whole layouts on the common adapter; the backlight follows a widget that calls LCD::backlight.
TEST(I2cBackpack, LayoutsOnTheCommonAdapter)
{
    struct {
        const char *size;
        int cols, rows;
        const char *layout;
        int light_row, light_col, bar_row, bar_col;
    } cases[] = {
        {"16x2", 16, 2, "Small", 0, 14, 1, 0},
        {"20x4", 20, 4, "Large", 1, 18, 3, 12},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.size);
        HdSession hs(display(wire_keys(kCommon), c.size) + kLayout, backpack(kCommon, c.cols, c.rows));
        ASSERT_EQ(hs.status(), 0);
        SetVariableNumeric("n", 5);
        SetVariableNumeric("b", 50);
        SetVariableNumeric("light", 0);
        ASSERT_EQ(hs.layout(c.layout), 0);
        hs.run(150);
        std::vector<std::string> rows = model_rows();
        EXPECT_EQ(rows[0].substr(0, 8), "Up 5    ");
        EXPECT_EQ(rows[(size_t)c.light_row].substr((size_t)c.light_col, 2), "0 ");
        EXPECT_EQ(rows[(size_t)c.bar_row].substr((size_t)c.bar_col, 8), std::string(4, '\xff') + std::string(4, ' '));
        EXPECT_EQ(model().port.lcd.backlight, 0);

        SetVariableNumeric("light", 1);
        SetVariableNumeric("n", 8);
        SetVariableNumeric("b", 75);
        hs.run(100);
        rows = model_rows();
        EXPECT_EQ(model().port.lcd.backlight, 1);
        EXPECT_EQ(rows[0].substr(0, 8), "Up 8    ");
        EXPECT_EQ(rows[(size_t)c.light_row].substr((size_t)c.light_col, 2), "1 ");
        EXPECT_EQ(rows[(size_t)c.bar_row].substr((size_t)c.bar_col, 8), std::string(6, '\xff') + std::string(2, ' '));
        EXPECT_EQ(sim_lcd_violations(&model().port.lcd), 0u) << sim_lcd_violation_text(&model().port.lcd);
    }
}

// A whole 20x4 redraw and a glyph: bus bytes per byte the controller takes, bus time,
// and the controller's waits, with the model busy for exactly the waits the driver
// keeps (80 us after a character or an instruction, 120 us after a glyph byte).
TEST(I2cBackpack, PlainWritesRedrawInAThirdOfTheBusTime)
{
    struct {
        const char *name;
        int plain;
        unsigned rate;
        const char *speed;  // the Speed key, if any
        double max_bytes_per_byte, max_redraw_ms;
    } cases[] = {
        {"smbus_100k", 0, 100000, "", 11, 100},
        {"plain_100k", 1, 100000, "", 5, 35},
        {"plain_400k", 1, 400000, "Speed 400000\n", 8, 20},
        // a faster bus than configured: found from the time the writes take
        {"plain_400k_unsaid", 1, 400000, "", 8, 20},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        for (uint32_t data_ns : {80000u, 120000u}) {
            ModelSetup ms = backpack({});
            ms.plain_i2c = c.plain;
            ms.i2c_rate = c.rate;
            ms.hd.check_bus_timing = 1;
            ms.hd.timing.exec_ns = 80000;
            ms.hd.timing.data_ns = data_ns;
            HdSession hs(display(c.speed), ms);
            ASSERT_EQ(hs.status(), 0);
            auto &lcd = model().port.lcd;
            for (int k = 0; k < lcd.ncontrollers; k++)
                sim_hd_clear_violations(&lcd.hd[k]);
            size_t bytes0 = stream().size();
            unsigned long writes0 = model().port.i2c_transfers;
            model_clear_traffic();
            long long t0 = model_now_us();
            if (data_ns == 80000) {
                // the 80 cells of a full redraw, here showing a test pattern
                for (int r = 0; r < 4; r++) {
                    std::string line(20, (char)('A' + r));
                    drv_HD_write(r, 0, line.c_str(), 20);
                }
                double bus = (double)(stream().size() - bytes0 + (model().port.i2c_transfers - writes0));
                double taken = (double)model_count(0);
                EXPECT_EQ(taken, 4 * 21);
                EXPECT_LE(bus / taken, c.max_bytes_per_byte);
                EXPECT_LE((double)(model_now_us() - t0) / 1000.0, c.max_redraw_ms);
                // the figures themselves, for bench/README.md (--gtest_output=xml)
                char fig[64];
                snprintf(fig, sizeof fig, "%.2f bus bytes per byte, %.2f ms", bus / taken,
                         (double)(model_now_us() - t0) / 1000.0);
                ::testing::Test::RecordProperty(c.name, fig);
                EXPECT_EQ(model_rows()[3], std::string(20, 'D'));
            } else {
                const unsigned char heart[8] = {0, 10, 31, 31, 14, 4, 0, 0};
                drv_HD_defchar(1, heart);
                EXPECT_EQ(model_glyph(0, 1), std::vector<unsigned char>(heart, heart + 8));
            }
            EXPECT_EQ(sim_lcd_violations(&lcd), 0u) << sim_lcd_violation_text(&lcd);
        }
    }
}

}  // namespace
