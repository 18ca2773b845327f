/*
 * Starts the HD44780 driver from configuration text and checks both its messages and what reaches
 * the display. The tests on HdSession pair a block made by display() with a ModelSetup for the
 * simulated module; size, bus width and wires have to agree on both sides, or the model sees other
 * signals than the driver sends. After a status check they call drv_HD_* functions, or eval() for
 * the functions offered to expressions, and compare the model's rows, recorded transfers and
 * clock. Tests on FakePortDisplay compare the raw port calls instead. The model records the start
 * sequence too, so a test that looks at one write clears the traffic first.
 */
#include "drivers/drv_HD44780.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "core/clock.h"
#include "daemon/drv.h"
#include "drivers/drv_generic_gpio.h"
#include "expr/evaluator.h"
#include "support/fake_port.h"
#include "support/hd_session.h"
#include "support/messages.h"
#include "widgets/widget_bar.h"

namespace {

// Puts lines inside a Display:LCD block after the Driver and Port keys, so each entry in lines
// must end with its own line feed or the closing brace lands on it. The port argument carries its
// own quotes.
std::string display(const std::string &lines, const char *port = "'/dev/parport0'")
{
    return std::string("Display LCD {\nDriver 'HD44780'\nPort ") + port + "\n" + lines + "}\n";
}

// The driver on a fake parallel port and a clock that stands still; whatever the test's
// asserts did, the driver quits and port and clock are put back.
struct FakePortDisplay {
    // Declared first, so the configuration is loaded before the port is installed, and destroyed
    // last, so it still exists while the destructor quits the driver.
    ConfigFile conf;
    FakePort &fp;
    // A member and not a local of the constructor: clock_fake() gets its address, and it has to
    // live until the destructor hands the clock back.
    struct timeval start = {1000, 0};
    // Installs port and clock but does not start the driver. A test does that itself, which leaves
    // it room to prepare a failure first or to start through the driver table.
    explicit FakePortDisplay(const std::string &lines)
        : conf(display(lines)), fp(fake_port_install("/dev/parport0"))
    {
        clock_fake(&start);
    }
    ~FakePortDisplay()
    {
        // Quitting comes first because shutdown may still write to the port and wait; after the
        // next two calls it would no longer meet the fakes. It also runs when the start failed.
        drv_HD_quit(1);
        fake_port_remove();
        clock_fake(nullptr);
    }
};

// Splits at line feeds. A line feed at the very end adds no empty element, so "a\nb\n" gives two
// lines, and empty text gives an empty vector, on which back() must not be called.
std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        out.push_back(l);
    return out;
}

// Recorded transfers, one line each ("c0 I 0x80 set DDRAM 0x00", "c0 D 0x41 'A'").
std::vector<std::string> traffic()
{
    return lines_of(model_traffic());
}

// Level-0 messages other than the delay loop's announcement.
std::vector<std::string> errors(const MessageCapture &mc)
{
    // The order is kept and nothing else is dropped, so comparing the result with a full list also
    // catches an additional or a repeated complaint.
    std::vector<std::string> out;
    for (auto &t : mc.texts(0))
        if (t.compare(0, 7, "udelay:") != 0)
            out.push_back(t);
    return out;
}

// Evaluates one expression to a number, which is how the tests reach functions such as
// LCD::brightness(). A compile error is recorded against the running test but does not stop it.
double eval(const char *expr)
{
    void *tree = nullptr;
    EXPECT_EQ(Compile(expr, &tree), 0) << expr;
    RESULT r = {0, 0, 0.0, nullptr};
    Eval(tree, &r);
    // The number is taken out before DelResult() releases what the result holds.
    double v = R2N(&r);
    DelResult(&r);
    DelTree(tree);
    return v;
}

// Describes a module by its total size; rows counts the lines of all controllers together, so 40
// by 4 with two controllers means two lines each.
ModelSetup geom(int cols, int rows, int controllers = 1)
{
    ModelSetup s;
    s.cols = cols;
    s.rows = rows;
    s.controllers = controllers;
    return s;
}

// Three controllers of 2, 2 and 1 lines make up the five rows, so row 4 is the single line of the
// third one. The two enable wires repeat the Wire.ENABLE2 and Wire.ENABLE3 keys of the
// configuration used with it; change both together.
ModelSetup sizes3()
{
    ModelSetup s = geom(20, 5, 3);
    s.ccols = {20, 20, 20};
    s.crows = {2, 2, 1};
    s.wires = {{"ENABLE2", "INIT"}, {"ENABLE3", "SLCTIN"}};
    return s;
}

// Rows 0 and 1 belong to the first controller, rows 2 and 3 to the second. Configurations used
// with it need Wire.ENABLE2 'INIT' to match.
ModelSetup two40x4()
{
    ModelSetup s = geom(40, 4, 2);
    s.wires = {{"ENABLE2", "INIT"}};
    return s;
}

// n must not be negative: the cast would turn -1 into the largest size_t and the string
// constructor would throw.
std::string blank(int n)
{
    return std::string((size_t)n, ' ');
}

}  // namespace

// Fetching the captured text also ends the capture, so each of the two calls needs a capture of
// its own. The trailing space after the last model is part of the expected output.
TEST(HD44780, ListsTheFiveModels)
{
    testing::internal::CaptureStdout();
    drv_HD_list();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "generic Noritake Soekris HD66712 LCM-162 ");
    testing::internal::CaptureStdout();
    drv_list();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "available display drivers:\n   HD44780             : generic Noritake Soekris HD66712 LCM-162 \n"
              "   SSD1306             : SSD1306 SH1106 \n");
}

// Each case must fail the start with exactly these messages in this order, including the follow-up
// lines of the outer start functions. That pins down how far a start gets: a bad Size gives one
// line, while a bad Bits value also gives "start display failed!".
TEST(HD44780, StartFailuresAndTheirMessages)
{
    struct {
        std::string config;
        std::vector<std::string> msgs;  // %s stands for the configuration file
        // Chooses the model behind the port: 1 for the cases that get as far as the I2C bus. The
        // Soekris case asks for that bus too, but is refused for its model and keeps 0.
        int i2c;
    } cases[] = {
        {display("Model 'Unknown'\nSize '20x4'\n"), {"HD44780: Display:LCD.Model 'Unknown' is unknown from %s"}, 0},
        {display("Model\nSize '20x4'\n"), {"HD44780: empty 'Display:LCD.Model' entry from %s"}, 0},
        {display("Bus\nSize '20x4'\n"), {"HD44780: empty 'Display:LCD.Bus' entry from %s"}, 0},
        {display("Bus 'usb'\nSize '20x4'\n"),
         {"HD44780: bad Display:LCD.Bus 'usb' from %s, should be 'parport', 'i2c' or 'gpio'"},
         0},
        {display("Model 'Soekris'\nBus 'i2c'\nSize '20x4'\n"),
         {"HD44780: Model 'Soekris' cannot be used on the i2c bus!"},
         0},
        {display("Controllers 5\nSize '20x4'\n"),
         {"bad 'Display:LCD.Controllers' value '5' in %s, maximum is 4"},
         0},
        {display("Controllers 2\nSize1 '20x2'\n"),
         {"HD44780: bad Display:LCD.Size* definition in %s:",
          "HD44780: either you specify the size for *all* controllers or for none."},
         0},
        {display("Controllers 2\nSize '20x3'\n"),
         {"HD44780: bad Display:LCD.Size definition in %s:", "HD44780: Size 20x3 should be 20x2"},
         0},
        {display("Size '20 by 4'\n"), {"HD44780: bad Display:LCD.Size '20 by 4' from %s"}, 0},
        {display("Controllers 2\nSize1 '20x2'\nSize2 '0x2'\n"), {"HD44780: bad Display:LCD.Size2 '0x2' from %s"}, 0},
        {display("Size '20x4'\nGPOs 9\n"), {"bad 'Display:LCD.GPOs' value '9' in %s, maximum is 8"}, 0},
        {display("Size '20x4'\nBits 6\n"),
         {"HD44780: bad Display:LCD.Bits '6' from %s, should be '4' or '8'", "HD44780: start display failed!"},
         0},
        {"Display LCD {\nSize '20x4'\n}\n",
         {"HD44780: no 'Display:LCD.Port' entry from %s", "HD44780: could not initialize parallel port!",
          "HD44780: start display failed!"},
         0},
        {display("Size '20x4'\n", "'/dev/parport3'"),
         {"HD44780: open(/dev/parport3) failed: No such file or directory",
          "HD44780: could not initialize parallel port!", "HD44780: start display failed!"},
         0},
        {display("Size '20x4'\nWire.RS 'DB3'\n"),
         {"HD44780: unknown signal <DB3> for control line <RS>",
          "HD44780: should be STROBE, AUTOFD, INIT, SLCTIN or GND", "HD44780: start display failed!"},
         0},
        {display("Size '20x4'\nBits 4\nWire.ENABLE 'STROBE'\n"),
         {"HD44780: unknown signal <STROBE> for data line <ENABLE>", "HD44780: should be DB0..7 or GND",
          "HD44780: start display failed!"},
         0},
        {display("Bus 'i2c'\nDevice 39\nBits 8\nSize '20x4'\n", "'/dev/i2c-1'"),
         {"HD44780: bad Display:LCD.Bits '8' from %s, should be '4'", "HD44780: start display failed!"},
         1},
        {display("Bus 'i2c'\nDevice 32\nBits 4\nSize '20x4'\n", "'/dev/i2c-1'"),
         {"HD44780: error initializing device 0x20\n",
          "HD44780: nothing answers at 0x20 on /dev/i2c-1: the usual backpacks answer at 0x27 (Device 39) or 0x3F "
          "(Device 63); 'i2cdetect -y 1' lists what answers on the bus",
          "HD44780: could not initialize i2c attached device!",
          "HD44780: start display failed!"},
         1},
        {display("Bus 'I2C'\nBits 4\nSize '20x4'\n", "'/dev/i2c-1'"),
         {"HD44780: no 'Display:LCD.Device' entry from %s", "HD44780: could not initialize i2c attached device!",
          "HD44780: start display failed!"},
         1},
        {display("Bus 'i2c'\nDevice 39\nBits 4\nSize '20x4'\nWire.RS 'P4'\n", "'/dev/i2c-1'"),
         {"HD44780: unknown signal <P4> for wire <RS>", "HD44780: should be DB0..7 or GND",
          "HD44780: start display failed!"},
         1},
        {display("Size '20x4'\nIcons 9\n"), {"bad 'Display:LCD.Icons' value '9' in %s, maximum is 8"}, 0},
        {display(""),
         {"HD44780: framebuffer could not be allocated: malloc() failed",
          "HD44780: the display has no size: set Display:LCD.Size in %s, e.g. Size '20x4'"},
         0},
    };
    for (const auto &c : cases) {
        ModelSetup s;
        s.i2c = c.i2c;
        // Built before the session, because the messages of interest appear while the session's
        // constructor starts the driver.
        MessageCapture mc;
        HdSession hs(c.config, s);
        EXPECT_EQ(hs.status(), -1) << c.config;
        std::vector<std::string> want;
        // Copied by value, since the placeholder is replaced in place. The path is known only once
        // the session has written its configuration, so it cannot stand in the table.
        for (std::string m : c.msgs) {
            size_t p = m.find("%s");
            if (p != std::string::npos)
                m.replace(p, 2, hs.cf->path());
            want.push_back(m);
        }
        EXPECT_EQ(errors(mc), want) << c.config;
    }
}

// The configuration says 'noritake', but the message shows 'Noritake': the driver reports the
// spelling of its own model list, not the one it was given.
TEST(HD44780, ModelsAreMatchedCaseInsensitively)
{
    MessageCapture mc;
    HdSession hs(display("Model 'noritake'\nSize '20x4'\n"), ModelSetup());
    ASSERT_EQ(hs.status(), 0);
    EXPECT_TRUE(mc.has("HD44780: using model 'Noritake'"));
    EXPECT_TRUE(mc.has("HD44780: using 1 Controller(s)"));
    EXPECT_TRUE(mc.has("HD44780: using parallel port"));
}

TEST(HD44780, StartSequenceOn8BitBus)
{
    HdSession hs(display("Size '20x4'\n"), ModelSetup());
    ASSERT_EQ(hs.status(), 0);
    auto t = traffic();
    // The first transfer is the falling enable line of the rest state (junk, cleared below).
    ASSERT_GE(t.size(), 7u);
    // Only the last seven transfers are compared, because the junk transfer comes before them. The
    // size check above must stay fatal: with fewer entries, end() - 7 would point before the
    // beginning.
    std::vector<std::string> tail(t.end() - 7, t.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"c0 I 0x30 function DL=1 N=0 F=0", "c0 I 0x38 function DL=1 N=1 F=0",
                                              "c0 I 0x08 display D=0 C=0 B=0", "c0 I 0x0c display D=1 C=0 B=0",
                                              "c0 I 0x06 entry I/D=1 S=0", "c0 I 0x01 clear", "c0 I 0x03 home"}))
        << model_traffic();
    // the stray transfer of the rest state has finished before the reset sequence starts
    EXPECT_EQ(sim_lcd_violations(&model().port.lcd), 0u) << sim_lcd_violation_text(&model().port.lcd);
}

// Here the complete traffic is compared. While the controller is still in 8-bit mode each
// half-byte counts as a whole transfer, so 3 is seen as 0x3f and 2 as 0x2f. That 0x2f sets DL=0,
// and from then on two half-bytes make one transfer: 2 and 8 arrive as 0x28 with the real low
// half.
TEST(HD44780, StartSequenceOn4BitBusGoesThroughTheResetNibbles)
{
    ModelSetup s;
    s.bits = 4;
    HdSession hs(display("Size '20x4'\nBits 4\n"), s);
    ASSERT_EQ(hs.status(), 0);
    EXPECT_EQ(traffic(), (std::vector<std::string>{
                             // the controller starts at 8 bits and sees its open low data lines high
                             "c0 I 0x3f function DL=1 N=1 F=1", "c0 I 0x3f function DL=1 N=1 F=1",
                             "c0 I 0x3f function DL=1 N=1 F=1", "c0 I 0x2f function DL=0 N=1 F=1",
                             "c0 I 0x28 function DL=0 N=1 F=0", "c0 I 0x08 display D=0 C=0 B=0",
                             "c0 I 0x0c display D=1 C=0 B=0", "c0 I 0x06 entry I/D=1 S=0", "c0 I 0x01 clear",
                             "c0 I 0x03 home"}))
        << model_traffic();
    EXPECT_EQ(sim_lcd_violations(&model().port.lcd), 0u) << sim_lcd_violation_text(&model().port.lcd);
    drv_HD_write(1, 4, "4bit", 4);
    EXPECT_EQ(model_rows()[1], "    4bit" + blank(12));
}

// Each half-byte takes three writes: value, value with enable (0x40), value. The address 0x80 goes
// out as 8 and 0, giving 08 48 08 and 00 40 00. 'A' is 0x41 and has RS (0x10) set, so its halves 4
// and 1 give 14 54 14 and 11 51 11.
TEST(HD44780, FourBitPinsCarryHalfBytesWithRsAndEnableOnDataLines)
{
    FakePortDisplay d("Size '20x4'\nBits 4\n");
    ASSERT_EQ(drv_HD_init("Display:LCD", 1), 0);
    // Drops the writes of the start, so the log begins with the cursor move.
    d.fp.log.clear();
    drv_HD_write(0, 0, "A", 1);
    EXPECT_EQ(fake_port_lines("PPWDATA"),
              (std::vector<std::string>{"PPWDATA 08", "PPWDATA 48", "PPWDATA 08", "PPWDATA 00", "PPWDATA 40",
                                        "PPWDATA 00", "PPWDATA 14", "PPWDATA 54", "PPWDATA 14", "PPWDATA 11",
                                        "PPWDATA 51", "PPWDATA 11"}));
}

// A widget class that cannot be registered ends the start instead of leaving the layout
// without it; the driver table then has nothing to quit.
TEST(HD44780, AClassThatCannotRegisterFailsTheStart)
{
    FakePortDisplay d("Size '20x4'\n");
    // A copy of the driver's own bar class, registered ahead of it, so the driver's attempt to
    // register 'bar' during the start meets a name that is already taken.
    WIDGET_CLASS taken = Widget_Bar;
    ASSERT_EQ(widget_register(&taken), 0);
    MessageCapture cap;
    // Goes through drv_init() and not drv_HD_init(), because the point is whether the driver table
    // remembers a driver whose start failed.
    EXPECT_EQ(drv_init("Display:LCD", "HD44780", 1), -1);
    const std::vector<std::string> said = cap.texts(0);
    EXPECT_NE(std::find(said.begin(), said.end(), "internal error: widget 'bar' already exists!"), said.end());
    // Forgets the messages of the failed start, so the last check sees only what drv_quit() says.
    cap.clear();
    EXPECT_EQ(drv_quit(1), 0);
    EXPECT_EQ(cap.texts(), std::vector<std::string>{});  // no "shutting down display"
}

// Row 0, column 5 gives the address command 0x80 + 0x05 = 0x85, and 'Z' is 0x5a. In a PPFCONTROL
// pair the first byte selects the line and the second gives its bit; the port inverts both lines,
// so 02 02 pulls AUTOFD low and 01 00 raises STROBE. The data byte has to be on the port before
// STROBE falls, as the controller takes it on that edge.
TEST(HD44780, EightBitCommandPulsesStrobeWithAutofdLow)
{
    FakePortDisplay d("Size '20x4'\n");
    ASSERT_EQ(drv_HD_init("Display:LCD", 1), 0);
    d.fp.log.clear();
    drv_HD_write(0, 5, "Z", 1);
    // set address: data 0x85, RS (AUTOFD) low, STROBE up and down; then RS high for the character
    EXPECT_EQ(d.fp.log, (std::vector<std::string>{"PPWDATA 85", "PPFCONTROL 02 02", "PPFCONTROL 01 00",
                                                  "PPFCONTROL 01 01", "PPFCONTROL 02 00", "PPWDATA 5a",
                                                  "PPFCONTROL 01 00", "PPFCONTROL 01 01"}));
}

// Checks the cursor command and, separately, where the model shows the character. On 20x4, row 3
// continues row 1's memory: 0x40 + 20 = 0x54, sent as 0xd4; row 2, column 7 is 20 + 7 = 0x1b. On
// 16x1 the right half starts at 0x40, so column 9 is 0x41. With two controllers, row 3 is the
// second one's row 1, so column 39 is 0x40 + 39 = 0x67.
TEST(HD44780, AddressingOfRowsAndControllers)
{
    struct {
        std::string lines;
        ModelSetup setup;
        int row, col;
        // Text of the recorded line after its controller prefix; the loop puts "c", ctrl and a
        // space in front of it.
        const char *cmd;  // the recorded cursor move
        int ctrl;
    } cases[] = {
        {"Size '20x4'\n", geom(20, 4), 3, 0, "I 0xd4 set DDRAM 0x54", 0},
        {"Size '20x4'\n", geom(20, 4), 2, 7, "I 0x9b set DDRAM 0x1b", 0},
        {"Size '16x4'\n", geom(16, 4), 2, 5, "I 0x95 set DDRAM 0x15", 0},
        {"Size '16x1'\n", geom(16, 1), 0, 9, "I 0xc1 set DDRAM 0x41", 0},
        {"Size '16x1'\n", geom(16, 1), 0, 3, "I 0x83 set DDRAM 0x03", 0},
        {"Controllers 2\nSize '40x4'\nWire.ENABLE2 'INIT'\n", two40x4(), 2, 0, "I 0x80 set DDRAM 0x00", 1},
        {"Controllers 2\nSize '40x4'\nWire.ENABLE2 'INIT'\n", two40x4(), 3, 39, "I 0xe7 set DDRAM 0x67", 1},
        {"Controllers 2\nSize '40x4'\nWire.ENABLE2 'INIT'\n", two40x4(), 1, 1, "I 0xc1 set DDRAM 0x41", 0},
        {"Controllers 3\nSize1 '20x2'\nSize2 '20x2'\nSize3 '20x1'\nWire.ENABLE2 'INIT'\nWire.ENABLE3 'SLCTIN'\n", sizes3(), 4, 0,
         "I 0x80 set DDRAM 0x00", 2},
    };
    for (auto &c : cases) {
        HdSession hs(display(c.lines), c.setup);
        ASSERT_EQ(hs.status(), 0) << c.lines;
        // Removes the start sequence, so that exactly two transfers remain: the cursor move and
        // the character.
        model_clear_traffic();
        drv_HD_write(c.row, c.col, "X", 1);
        auto t = traffic();
        // Fatal on purpose, because the next two checks index t[0] and t[1].
        ASSERT_EQ(t.size(), 2u) << c.lines;
        EXPECT_EQ(t[0], "c" + std::to_string(c.ctrl) + " " + c.cmd) << c.lines << " row " << c.row;
        EXPECT_EQ(t[1], "c" + std::to_string(c.ctrl) + " D 0x58 'X'") << c.lines;
        // the independent model agrees where the character shows
        EXPECT_EQ(model_rows()[(size_t)c.row][(size_t)c.col], 'X') << c.lines << " row " << c.row;
    }
}

// Columns 0 to 7 and 8 to 15 are two separate stretches of memory. Twelve characters from column 2
// therefore go out as six, a second cursor move, and six more: two instructions and twelve data
// bytes.
TEST(HD44780, SixteenByOneWriteAcrossTheMiddleIsSplit)
{
    ModelSetup s;
    s.cols = 16;
    s.rows = 1;
    HdSession hs(display("Size '16x1'\n"), s);
    ASSERT_EQ(hs.status(), 0);
    model_clear_traffic();
    drv_HD_write(0, 2, "ABCDEFGHIJKL", 12);
    EXPECT_EQ(model_rows()[0], "  ABCDEFGHIJKL  ");
    EXPECT_EQ(model_count(SIM_HD_INSTR), 2u);
    EXPECT_EQ(model_count(SIM_HD_DATA), 12u);
    drv_HD_write(0, 16, "Q", 1);  // beyond the controller: nothing
    // The count has run since the traffic was cleared, so a value still at 2 means the write past
    // the last column did not even move the cursor.
    EXPECT_EQ(model_count(SIM_HD_INSTR), 2u);
}

// In this mode each row starts 0x20 after the one before, so row 3 is at 0x60 and its command is
// 0x80 + 0x60 = 0xe0, where the generic 20x4 layout would send 0xd4. Compared with the generic
// start, 0x3c, 0x09 and 0x38 are added before the clear.
TEST(HD44780, Hd66712FourLineModeUsesLinearRows)
{
    ModelSetup s;
    s.hd.hd66712 = 1;
    HdSession hs(display("Model 'HD66712'\nSize '20x4'\n"), s);
    ASSERT_EQ(hs.status(), 0);
    auto t = traffic();
    std::vector<std::string> instr;
    // Keeps the instructions only, which drops the junk data byte of the rest state, and cuts each
    // line to its code, such as "I 0x30 ".
    for (auto &l : t)
        if (l.compare(0, 4, "c0 I") == 0)
            instr.push_back(l.substr(3, 7));
    EXPECT_EQ(instr, (std::vector<std::string>{"I 0x30 ", "I 0x30 ", "I 0x38 ", "I 0x08 ", "I 0x0c ", "I 0x06 ", "I 0x3c ",
                                               "I 0x09 ", "I 0x38 ", "I 0x01 ", "I 0x03 "}))
        << model_traffic();
    model_clear_traffic();
    drv_HD_write(3, 0, "four", 4);
    EXPECT_EQ(traffic()[0], "c0 I 0xe0 set DDRAM 0x60");
    drv_HD_write(2, 16, "3rd", 3);
    EXPECT_EQ(model_rows(), (std::vector<std::string>{blank(20), blank(20), blank(16) + "3rd ", "four" + blank(16)}));
}

TEST(HD44780, GlyphsGoToEveryControllerWithFiveBitsPerRow)
{
    HdSession hs(display("Controllers 2\nSize '40x4'\nWire.ENABLE2 'INIT'\n"), two40x4());
    ASSERT_EQ(hs.status(), 0);
    // Only the low five bits of a row may arrive: 0xff becomes 0x1f and 0xe0 becomes 0x00. The
    // other rows already fit and must come through unchanged.
    const unsigned char bitmap[8] = {0xff, 0x11, 0x0a, 0x04, 0x0a, 0x11, 0x1f, 0xe0};
    drv_HD_defchar(3, bitmap);
    const std::vector<unsigned char> want = {0x1f, 0x11, 0x0a, 0x04, 0x0a, 0x11, 0x1f, 0x00};
    EXPECT_EQ(model_glyph(0, 3), want);
    EXPECT_EQ(model_glyph(1, 3), want);
    // Character code 3 shows glyph 3. Row 3 belongs to the second controller, so this also covers
    // the copy stored there.
    drv_HD_write(3, 0, "\003", 1);
    EXPECT_EQ(model_rows()[3][0], '\003');
}

// The level travels as a data byte right after a function set, and that instruction also carries
// the bus width. Sending the 8-bit form 0x38 on a 4-bit bus would switch the controller over and
// garble the text that follows, hence one case per width.
TEST(HD44780, BrightnessKeepsTheBusWidth)
{
    struct {
        std::string lines;
        int bits;
        const char *fset;
    } cases[] = {
        {"Model 'Noritake'\nSize '20x4'\nBrightness 2\n", 8, "c0 I 0x38 function DL=1 N=1 F=0"},
        {"Model 'Noritake'\nSize '20x4'\nBrightness 2\nBits 4\n", 4, "c0 I 0x28 function DL=0 N=1 F=0"},
    };
    for (auto &c : cases) {
        ModelSetup s;
        s.bits = c.bits;
        s.hd.noritake = 1;
        MessageCapture mc;
        HdSession hs(display(c.lines), s);
        ASSERT_EQ(hs.status(), 0);
        EXPECT_TRUE(mc.has("HD44780: brightness level 2"));
        auto t = traffic();
        auto it = std::find(t.begin(), t.end(), "c0 D 0x32 '2'");
        ASSERT_NE(it, t.end()) << model_traffic();
        // The transfer just before the level must be the function set of the configured width,
        // 0x38 or 0x28.
        EXPECT_EQ(*(it - 1), c.fset);
        EXPECT_EQ(model().port.lcd.hd[0].brightness, 2);
        // Out-of-range levels are clamped, and the clamped value is returned: 7 becomes 3 and,
        // below, -1 becomes 0.
        EXPECT_EQ(eval("LCD::brightness(7)"), 3);
        EXPECT_EQ(model().port.lcd.hd[0].brightness, 3);
        EXPECT_EQ(eval("LCD::brightness(-1)"), 0);
        EXPECT_EQ(model().port.lcd.hd[0].brightness, 0);
        drv_HD_write(0, 0, "ok", 2);  // the interface width survived
        EXPECT_EQ(model_rows()[0].substr(0, 2), "ok");
    }
    HdSession generic(display("Size '20x4'\n"), ModelSetup());
    EXPECT_EQ(drv_HD_brightness(2), -1);
}

TEST(HD44780, BacklightNeedsItsWire)
{
    ModelSetup s;
    s.wires = {{"BACKLIGHT", "INIT"}};
    MessageCapture mc;
    {
        // The inner block ends this session, and with it the driver, before the second
        // configuration is started.
        HdSession hs(display("Size '20x4'\nWire.BACKLIGHT 'INIT'\nBacklight 1\n"), s);
        ASSERT_EQ(hs.status(), 0);
        EXPECT_TRUE(mc.has("HD44780: backlight enabled"));
        EXPECT_EQ(model().port.lcd.backlight, 1);
        EXPECT_EQ(eval("LCD::backlight(0)"), 0);
        EXPECT_EQ(model().port.lcd.backlight, 0);
        // A value other than 0 or 1 is reduced to a switch position: 5 comes back as 1.
        EXPECT_EQ(eval("LCD::backlight(5)"), 1);
        EXPECT_EQ(model().port.lcd.backlight, 1);
    }
    HdSession hs(display("Size '20x4'\nBacklight 1\n"), ModelSetup());
    ASSERT_EQ(hs.status(), 0);
    EXPECT_EQ(drv_HD_backlight(1), -1);  // BACKLIGHT on GND: the feature is gone
}

TEST(HD44780, GpoLatchOnTheParallelPortOnly)
{
    ModelSetup s;
    s.wires = {{"GPO", "INIT"}};
    {
        MessageCapture mc;
        HdSession hs(display("Size '20x4'\nGPOs 2\nWire.GPO 'INIT'\n"), s);
        ASSERT_EQ(hs.status(), 0);
        EXPECT_TRUE(mc.has("HD44780: using 2 GPO's"));
        EXPECT_EQ(GPOS, 2);
        // Expressions count outputs from 1, so output 2 is bit 0x02 of the latch. Output 1 then
        // adds 0x01 for 0x03, and switching output 2 off leaves 0x01: each call has to keep the
        // other bits.
        EXPECT_EQ(eval("LCD::GPO(2, 1)"), 1);
        EXPECT_EQ(model().port.pp.gpo, 0x02);
        EXPECT_EQ(eval("LCD::GPO(1, 5)"), 1);
        EXPECT_EQ(model().port.pp.gpo, 0x03);
        EXPECT_EQ(eval("LCD::GPO(2, 0)"), 0);
        EXPECT_EQ(model().port.pp.gpo, 0x01);
        drv_HD_write(0, 0, "text", 4);  // the latch holds while the data lines carry text
        EXPECT_EQ(model().port.pp.gpo, 0x01);
        EXPECT_EQ(hs.quit(), 0);
        EXPECT_EQ(model().port.pp.gpo, 0x00);  // every output off at shutdown
    }
    struct {
        std::string config;
        int i2c;
        const char *msg;
    } refused[] = {
        {display("Model 'Soekris'\nSize '20x4'\nGPOs 2\n"), 0, "HD44780: Model 'Soekris' does not support GPO's!"},
        {display("Bus 'i2c'\nDevice 39\nBits 4\nSize '20x4'\nGPOs 2\n", "'/dev/i2c-1'"), 1,
         "HD44780: GPO's are not supported on the I2C bus!"},
    };
    for (auto &r : refused) {
        ModelSetup m;
        m.i2c = r.i2c;
        MessageCapture mc;
        HdSession hs(r.config, m);
        // Unlike a bad GPOs number, an unsupported GPO setting does not stop the start: the driver
        // complains once and goes on with no outputs.
        ASSERT_EQ(hs.status(), 0) << r.config;
        EXPECT_EQ(errors(mc), (std::vector<std::string>{r.msg}));
        EXPECT_EQ(GPOS, 0);
    }
}

// A refused UseBusy falls back to fixed waits and does not fail the start. A null msg marks the
// cases in which polling is accepted and no complaint may appear.
TEST(HD44780, BusyFlagPollingNeedsRwAndA4BitCapableModel)
{
    struct {
        std::string lines;
        int bits;
        const char *msg;
        const char *using_msg;
    } cases[] = {
        {"UseBusy 1\n", 8, "HD44780: busy-flag checking is impossible with RW wired to GND!",
         "HD44780: not using busy-flag checking"},
        {"UseBusy 1\nBits 4\n", 4, "HD44780: Model 'generic' does not support busy-flag checking in 4 bit mode",
         "HD44780: not using busy-flag checking"},
        {"UseBusy 1\nBits 4\nModel 'Soekris'\n", 4, nullptr, "HD44780: using busy-flag checking"},
        {"UseBusy 1\nWire.RW 'INIT'\n", 8, nullptr, "HD44780: using busy-flag checking"},
    };
    for (auto &c : cases) {
        ModelSetup s;
        s.bits = c.bits;
        // The model's RW wire is derived from the configuration text, so a new case that wires RW
        // to another signal needs this condition extended.
        if (c.lines.find("INIT") != std::string::npos)
            s.wires = {{"RW", "INIT"}};
        MessageCapture mc;
        HdSession hs(display("Size '20x4'\n" + c.lines), s);
        ASSERT_EQ(hs.status(), 0) << c.lines;
        EXPECT_EQ(errors(mc), c.msg ? std::vector<std::string>{c.msg} : std::vector<std::string>{}) << c.lines;
        EXPECT_TRUE(mc.has(c.using_msg)) << c.lines;
        if (c.bits == 4 && c.msg == nullptr)
            continue;  // a PC port cannot read in 4-bit mode: its direction switch also releases RS, RW, E
        // polling or not, the text arrives intact and nothing reaches a busy controller
        drv_HD_write(0, 0, "warm", 4);
        long long t0 = model_now_us();
        // One cursor move and nine characters make ten transfers, or at least 10 * 80 = 800 us
        // with fixed waits. Polling must stay below that.
        drv_HD_write(2, 0, "busy flag", 9);
        long long took = model_now_us() - t0;
        EXPECT_EQ(model_rows()[2], "busy flag" + blank(11)) << c.lines;
        EXPECT_EQ(sim_lcd_violations(&model().port.lcd), 0u) << c.lines << sim_lcd_violation_text(&model().port.lcd);
        // "HD44780: " is nine characters long, so index 9 is the 'u' of "using" or the 'n' of "not
        // using".
        if (c.using_msg[9] == 'u')  // polling lets a ready controller go on before the fixed 80 us
            EXPECT_LT(took, 10 * 80) << c.lines;
        else
            EXPECT_GE(took, 10 * 80) << c.lines;
    }
}

// Follows the failure count from the start up to its limit. Five instructions of the start and two
// transfers of the first write make 7. The second write has 14 transfers, of which the thirteenth
// brings the count to 20 and ends the polling; the last one already uses the fixed wait, so the
// count stays at 20 and not 21.
TEST(HD44780, ControllerThatNeverGetsReadyTimesOutThenFixedWaits)
{
    ModelSetup s;
    s.wires = {{"RW", "INIT"}};
    s.hd.busy_stuck = 1;
    MessageCapture mc;
    HdSession hs(display("Size '20x4'\nUseBusy 1\nWire.RW 'INIT'\n"), s);
    ASSERT_EQ(hs.status(), 0);
    // the five start instructions each time out once
    std::string timeout = "HD44780: timeout waiting for busy flag on controller 1 (0x8";
    // Matches the fixed beginning and lets the status value's last digit vary; the exact length,
    // two characters more, keeps longer messages out.
    auto count = [&] {
        int n = 0;
        for (auto &t : mc.texts(0))
            n += t.compare(0, timeout.size(), timeout) == 0 && t.size() == timeout.size() + 2;
        return n;
    };
    EXPECT_EQ(count(), 5);

    long long t0 = model_now_us();
    unsigned long reads0 = model().port.reads;
    drv_HD_write(0, 0, "x", 1);  // cursor move and one byte: two more waits
    long long took = model_now_us() - t0;
    EXPECT_EQ(count(), 7);
    EXPECT_GE(took, 2 * 10000);
    EXPECT_LT(took, 2 * 10000 + 500);  // each ends about 10 ms after its fifth read
    // More than ten reads for two waits shows that the flag was polled repeatedly, not read once
    // before giving up.
    EXPECT_GT(model().port.reads - reads0, 2 * 5u);

    drv_HD_write(0, 1, "abcdefghijklm", 13);  // 14 more: the twentieth turns polling off
    EXPECT_EQ(count(), 20);
    EXPECT_TRUE(mc.has("HD44780: too many busy flag failures, turning off busy flag checking."));
    unsigned long reads1 = model().port.reads;
    t0 = model_now_us();
    // Six transfers, the cursor move and five letters, at 80 us each give 480 us; the upper bound
    // of 580 us leaves no room for even one more 10 ms timeout.
    drv_HD_write(1, 0, "fixed", 5);
    EXPECT_EQ(model().port.reads, reads1);  // no more polling
    EXPECT_EQ(count(), 20);
    took = model_now_us() - t0;
    EXPECT_GE(took, 6 * 80);
    EXPECT_LT(took, 6 * 80 + 100);
    EXPECT_EQ(model_rows()[1].substr(0, 5), "fixed");
}

// The model is wired the way this board is fixed, while the configuration asks for 4 bits and
// another RS signal. Both wishes are reported and overridden and the start succeeds, as the text
// arriving intact shows.
TEST(HD44780, Lcm162IsEightBitWithFixedWiringAndAKeypad)
{
    ModelSetup s = geom(16, 2);
    s.wires = {{"RS", "SLCTIN"}, {"RW", "INIT"}, {"ENABLE", "AUTOFD"}};
    MessageCapture mc;
    HdSession hs(display("Model 'LCM-162'\nSize '16x2'\nBits 4\nWire.RS 'STROBE'\n"), s);
    ASSERT_EQ(hs.status(), 0);
    EXPECT_EQ(errors(mc), (std::vector<std::string>{
                              "HD44780: Model 'LCM-162' does not support 4 bit mode!",
                              "HD44780: ignoring configured signal <STROBE> for control line <RS>",
                              "HD44780: Model 'LCM-162' should definitely use busy-flag checking!",
                          }));
    drv_HD_write(1, 0, "LCM", 3);
    EXPECT_EQ(model_rows()[1], "LCM" + blank(13));

    // Drops the start's messages so that the final comparison holds key events only.
    mc.clear();
    sim_pp_set_status_pins(&model().port.pp, 0x08 | 0x20 | 0x40);
    hs.run(25);
    sim_pp_set_status_pins(&model().port.pp, 0x20);
    hs.run(25);
    // The pins have not changed since the run before. Three runs must still give just two
    // messages, so a steady state is not reported again.
    hs.run(25);
    EXPECT_EQ(mc.texts(), (std::vector<std::string>{"drv_HD44780: key 3 press 1", "drv_HD44780: key 2 press 0"}));
}

// The last constructor argument, 0, asks for a start that is not quiet. Measured from a clock that
// begins at 1000 s, the bound of 1003 s proves the three-second pause. The rows are blank by then,
// so the greeting itself can only be found in the traffic.
TEST(HD44780, GreetingShowsForThreeSecondsThenClears)
{
    HdSession hs(display("Size '20x4'\n"), ModelSetup(), 0);
    ASSERT_EQ(hs.status(), 0);
    auto t = model_traffic();
    EXPECT_NE(t.find("c0 D 0x48 'H'\nc0 D 0x44 'D'\nc0 D 0x34 '4'\nc0 D 0x34 '4'\nc0 D 0x37 '7'"), std::string::npos);
    EXPECT_GE(model_now_us(), 1003000000LL);
    EXPECT_EQ(model_rows(), std::vector<std::string>(4, blank(20)));
    EXPECT_EQ(lines_of(t).back(), "c0 I 0x01 clear");
}

TEST(HD44780, QuietStartShowsNothingAndDoesNotSleep)
{
    HdSession hs(display("Size '20x4'\n"), ModelSetup(), 1);
    ASSERT_EQ(hs.status(), 0);
    // Less than 0.1 s after the same 1000 s, which leaves room for the controller waits of the
    // start but not for the greeting's pause.
    EXPECT_LT(model_now_us(), 1000100000LL);
    EXPECT_EQ(model_count(SIM_HD_DATA), 1u);  // the junk byte of the rest state only
}

// Covers shutdown with and without the farewell text, and what happens to the POWER line on each
// bus width. In the 4-bit case the power is off afterwards, so the text is looked up in the
// traffic: row 2, column 6 of a 20-column display is address 20 + 6 = 0x1a, sent as 0x9a. The
// column follows from centring 8 characters in 20.
TEST(HD44780, ShutdownSaysGoodbyeAndReleasesThePort)
{
    struct {
        int bits;
        int quiet;
        int power_after;
    } cases[] = {{8, 0, 1}, {8, 1, 1}, {4, 0, 0}};
    for (auto &c : cases) {
        ModelSetup s;
        s.bits = c.bits;
        s.wires = {{"POWER", "SLCTIN"}};
        HdSession hs(display(std::string("Size '20x4'\nWire.POWER 'SLCTIN'\nBits ") + std::to_string(c.bits) + "\n"), s);
        ASSERT_EQ(hs.status(), 0);
        EXPECT_EQ(model().port.lcd.power, 1);
        drv_HD_write(0, 0, "bye", 3);
        // Removes "bye" and the start, so the search below sees only transfers made during
        // shutdown.
        model_clear_traffic();
        EXPECT_EQ(hs.quit(c.quiet), 0);
        auto rows = model_rows();
        if (c.quiet)
            EXPECT_EQ(rows, std::vector<std::string>(4, blank(20)));
        else if (c.power_after)
            EXPECT_EQ(rows[2], "      goodbye!      ") << c.bits;
        else  // the display was switched off after it
            EXPECT_NE(model_traffic().find("I 0x9a set DDRAM 0x1a\nc0 D 0x67 'g'"), std::string::npos);
        EXPECT_EQ(model().port.lcd.power, c.power_after) << c.bits;
        EXPECT_EQ(model().open_fds, 0);
        EXPECT_EQ(model().port.claimed, 0);
    }
}

// A Port given as a number takes the path of direct port access: 0x378 is 888, and ioperm asks for
// three ports from there. The same range must be given back, with 0 as last argument, as the very
// last call.
TEST(HD44780, RawPortIoReachesTheDisplay)
{
    MessageCapture mc;
    HdSession hs(display("Size '20x2'\n", "'0x378'"), geom(20, 2));
    ASSERT_EQ(hs.status(), 0);
    drv_HD_write(1, 3, "raw", 3);
    EXPECT_EQ(model_rows()[1], "   raw" + blank(14));
    EXPECT_EQ(model().calls.front(), "ioperm 888 3 1");
    hs.quit();
    EXPECT_EQ(model().calls.back(), "ioperm 888 3 0");
}

TEST(HD44780, I2cStartWaitsAfterEachResetHalfByte)
{
    ModelSetup s;
    s.i2c = 1;
    // no Bits key: four is the default on this bus
    MessageCapture mc;
    HdSession hs(display("Bus 'i2c'\nDevice 39\nSize '20x4'\n", "'/dev/i2c-1'"), s);
    ASSERT_EQ(hs.status(), 0) << mc.texts(0).size();
    EXPECT_TRUE(mc.texts(0).empty());
    // Event times are in nanoseconds, so 4100000 is 4.1 ms. Events 0 to 3 are the four reset
    // half-bytes, and the size check must stay fatal because they are read by index.
    const auto &ev = model().rec.ev;
    ASSERT_GE(ev.size(), 5u);
    // the four reset half-bytes: 4.1 ms after the first and third, 100 us after the second
    EXPECT_GE(ev[1].t_ns - ev[0].t_ns, 4100000u);
    EXPECT_GE(ev[2].t_ns - ev[1].t_ns, 100000u);
    EXPECT_GE(ev[3].t_ns - ev[2].t_ns, 4100000u);
    // each half-byte is one block write: command = value, then value with enable, then value
    std::vector<uint8_t> head(model().port.x.stream.begin(), model().port.x.stream.begin() + 8);
    // In each block 0x02 is the length, and 0x43 is the value 0x03 with the enable bit 0x40 added.
    // The eight bytes are the first two reset half-bytes, which are identical.
    EXPECT_EQ(head, (std::vector<uint8_t>{0x03, 0x02, 0x43, 0x03, 0x03, 0x02, 0x43, 0x03}));
    drv_HD_write(1, 0, "i2c", 3);
    EXPECT_EQ(model_rows()[1], "i2c" + blank(17));
    EXPECT_EQ(sim_lcd_violations(&model().port.lcd), 0u) << sim_lcd_violation_text(&model().port.lcd);
    EXPECT_EQ(hs.quit(), 0);
    EXPECT_EQ(model().port.x.out, 0);  // outputs low
    EXPECT_EQ(model().open_fds, 0);
}
