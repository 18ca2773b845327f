// The HD44780 driver on the GPIO bus against the GPIO chip model on the fake clock:
// the line request, the bytes at the pins, one set-values call per transition, the
// busy flag through lines switched to inputs, the backlight line, refused lines and
// chips, and the periodic refresh on every bus.
#include <gtest/gtest.h>

#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/timer.h"
#include "drivers/drv_HD44780.h"
#include "expr/evaluator.h"
#include "sim/recorder.h"
#include "support/config_file.h"
#include "support/gpio_backend.h"
#include "support/hd_session.h"
#include "support/messages.h"
#include "widgets/layout.h"

namespace {

struct Rig {
    int bits = 4;
    std::vector<std::pair<std::string, std::string>> wires;  // model wiring besides the defaults
    std::vector<std::pair<unsigned, std::string>> held;      // lines other consumers hold
};

// The driver started on Display:LCD against a 58-line chip labelled like a Raspberry Pi 4's.
class GpioSession {
public:
    GpioSession(const std::string &display, const Rig &rig, const std::string &extra = "")
    {
        m = std::make_unique<MODEL_GPIO>();
        gpio_backend_install(m.get());
        SIM_HD_CONFIG hd;
        hd.check_bus_timing = 1;
        sim_lcd_init(&m->lcd, 16, 2, 1, &hd);
        m->lcd.now = gpio_backend_now;
        SIM_WIRING w = sim_wiring_gpio(rig.bits);
        for (const auto &p : rig.wires)
            EXPECT_EQ(sim_wiring_set_gpio(&w, p.first.c_str(), p.second.c_str()), 0) << p.first;
        sim_gpio_init(&m->chip, &m->lcd, &w, 58, "pinctrl-bcm2711");
        for (const auto &h : rig.held)
            model_gpio_hold(m.get(), h.first, h.second.c_str());
        sim_rec_attach(&rec, &m->lcd);
        cf = std::make_unique<ConfigFile>("Display LCD {\nDriver 'HD44780'\nBus 'gpio'\nSize '16x2'\n" + display +
                                          "}\n" + extra);
        if (cf->status() == 0)
            status = drv_HD_init("Display:LCD", 1);
        started = status == 0;
    }
    ~GpioSession()
    {
        if (started)
            drv_HD_quit(1);
        timer_exit();
        DeleteFunctions();
        DeleteVariables();
        gpio_backend_remove();
    }
    void run(long ms)
    {
        struct timeval tv;
        clock_now(&tv);
        long long end = tv.tv_sec * 1000000LL + tv.tv_usec + ms * 1000;
        for (int guard = 0; guard < 100000; guard++) {
            clock_now(&tv);
            long long now = tv.tv_sec * 1000000LL + tv.tv_usec;
            if (now >= end)
                break;
            struct timespec d;
            if (timer_process(&d) < 0)
                break;
            long long step = d.tv_sec * 1000000LL + d.tv_nsec / 1000;
            clock_advance_us((long)(step < end - now ? (step > 0 ? step : 1) : end - now));
        }
    }
    std::vector<std::string> rows() { return sim_lcd_rows(&m->lcd); }
    std::string traffic() { return sim_rec_text(&rec, 0); }

    MessageCapture cap;
    std::unique_ptr<MODEL_GPIO> m;
    SIM_RECORDER rec;
    std::unique_ptr<ConfigFile> cf;
    int status = -1;
    int started = 0;
};

std::string sets_text(const std::vector<MODEL_GPIO_SET> &sets)
{
    std::string out;
    for (const MODEL_GPIO_SET &s : sets) {
        out += "[";
        for (int o = 0; o < 64; o++)
            if ((s.mask >> o) & 1) {
                char one[16];
                snprintf(one, sizeof one, " %d%c", o, (s.bits >> o) & 1 ? '+' : '-');
                out += one;
            }
        out += " ]";
    }
    return out;
}

// The instructions and characters the controller completed, without busy-flag reads.
std::string writes(const std::string &traffic)
{
    std::string out;
    size_t at = 0;
    while (at < traffic.size()) {
        size_t nl = traffic.find('\n', at);
        std::string line = traffic.substr(at, nl - at);
        if (line.rfind("c0 R", 0) != 0)
            out += line + "\n";
        at = nl == std::string::npos ? traffic.size() : nl + 1;
    }
    return out;
}

// What follows the reset by instruction on every start: display off, on, entry mode, clear, home.
const char *kSetup =
    "c0 I 0x08 display D=0 C=0 B=0\n"
    "c0 I 0x0c display D=1 C=0 B=0\n"
    "c0 I 0x06 entry I/D=1 S=0\n"
    "c0 I 0x01 clear\n"
    "c0 I 0x03 home\n";

struct PinCase {
    const char *name;
    int bits;
    const char *display;  // keys beyond Port
    std::vector<std::pair<std::string, std::string>> wires;
    const char *reset;   // the reset by instruction as the controller took it
    const char *pins_A;  // the set-values calls of the character A: lines changed, + high, - low
    int busy;            // reads the busy flag
};

class Pins : public ::testing::TestWithParam<PinCase> {};

}  // namespace

// Default wiring: RS 25, E 24, D4-D7 23 17 27 22, D0-D3 5 6 12 13. D0-D3 of a 4-bit module
// are open (pulled high), which the function sets of the reset show.
INSTANTIATE_TEST_SUITE_P(
    HD44780Gpio, Pins,
    ::testing::Values(
        PinCase{"Bits4_RwGnd", 4, "", {}, "c0 I 0x3f function DL=1 N=1 F=1\nc0 I 0x3f function DL=1 N=1 F=1\n"
                                          "c0 I 0x3f function DL=1 N=1 F=1\nc0 I 0x2f function DL=0 N=1 F=1\n"
                                          "c0 I 0x28 function DL=0 N=1 F=0\n",
                "[ 17- 23- 25+ 27+ ][ 24+ ][ 24- ][ 23+ 27- ][ 24+ ][ 24- ]",
                0},
        PinCase{"Bits8_RwGnd", 8, "Bits 8\n", {}, "c0 I 0x30 function DL=1 N=0 F=0\nc0 I 0x30 function DL=1 N=0 F=0\n"
                                                  "c0 I 0x30 function DL=1 N=0 F=0\nc0 I 0x38 function DL=1 N=1 F=0\n",
                "[ 6- 22- 25+ ][ 24+ ][ 24- ]",
                0},
        PinCase{"Bits4_RwWired", 4, "Wire.RW 'GPIO16'\nUseBusy 1\n", {{"RW", "GPIO16"}}, "c0 I 0x3f function DL=1 N=1 F=1\nc0 I 0x3f function DL=1 N=1 F=1\n"
                                                                                         "c0 I 0x3f function DL=1 N=1 F=1\nc0 I 0x2f function DL=0 N=1 F=1\n"
                                                                                         "c0 I 0x28 function DL=0 N=1 F=0\n",
                "[ 25+ 27+ ][ 24+ ][ 24- ][ 23+ 27- ][ 24+ ][ 24- ]",
                1},
        PinCase{"Bits8_RwWired", 8, "Bits 8\nWire.RW '16'\nUseBusy 1\n", {{"RW", "16"}}, "c0 I 0x30 function DL=1 N=0 F=0\nc0 I 0x30 function DL=1 N=0 F=0\n"
                                                                                         "c0 I 0x30 function DL=1 N=0 F=0\nc0 I 0x38 function DL=1 N=1 F=0\n",
                "[ 5+ 25+ 27+ ][ 24+ ][ 24- ]",
                1}),
    [](const ::testing::TestParamInfo<PinCase> &i) { return std::string(i.param.name); });

// The reset and a character, byte-exact at the pins: each transition one set-values call
// with just the lines that change, within the datasheet's times, all lines in one request.
TEST_P(Pins, ResetAndACharacterAtThePins)
{
    const PinCase &c = GetParam();
    GpioSession s(std::string("Port '/dev/gpiochip0'\n") + c.display, Rig{c.bits, c.wires, {}});
    ASSERT_EQ(s.status, 0) << ::testing::PrintToString(s.cap.texts());
    EXPECT_EQ(writes(s.traffic()), std::string(c.reset) + kSetup);

    std::vector<int> wired = {25, 24, 23, 17, 27, 22};
    if (c.bits == 8)
        wired.insert(wired.end(), {5, 6, 12, 13});
    if (c.busy)
        wired.push_back(16);
    for (int o : wired) {
        EXPECT_STREQ(s.m->chip.line[o].consumer, "velmora") << o;
        EXPECT_TRUE(s.m->chip.line[o].output) << o;
    }
    EXPECT_FALSE(s.m->chip.line[4].used);

    sim_rec_clear(&s.rec);
    s.m->trace = 1;
    unsigned long gets = s.m->get_calls;
    drv_HD_write(1, 3, "A", 1);
    EXPECT_EQ(writes(s.traffic()), "c0 I 0xc3 set DDRAM 0x43\nc0 D 0x41 'A'\n");
    std::string all = sets_text(s.m->sets);
    std::string tail = all.substr(all.size() - std::min(all.size(), strlen(c.pins_A)));
    EXPECT_EQ(tail, c.pins_A) << all;
    EXPECT_EQ(s.rows()[1], "   A            ");
    if (c.busy) {
        EXPECT_GT(s.m->get_calls, gets);               // the flag was read on the data lines
        EXPECT_FALSE(s.m->chip.line[22].output == 0);  // and they drive again
    } else {
        EXPECT_EQ(s.m->sets.size(), (size_t)(c.bits == 8 ? 6 : 12));  // address, then A
        EXPECT_EQ(s.m->get_calls, 0u);
        EXPECT_EQ(s.m->config_calls, 0u);
    }
    EXPECT_EQ(sim_lcd_violations(&s.m->lcd), 0u) << sim_lcd_violation_text(&s.m->lcd);
    EXPECT_EQ(s.m->chip.contention, 0u);

    EXPECT_EQ(drv_HD_quit(1), 0);
    s.started = 0;
    EXPECT_EQ(gpio_backend_open_fds(), 0);
    for (int o : wired)
        EXPECT_FALSE(s.m->chip.line[o].used) << o;
}

// With the busy flag the driver goes on as soon as the controller is ready, and a
// controller that takes longer than the timed waits still gets every byte.
TEST(HD44780Gpio, BusyFlagKeepsUpWithASlowController)
{
    GpioSession s("Port '/dev/gpiochip0'\nWire.RW 'GPIO16'\nUseBusy 1\n", Rig{4, {{"RW", "GPIO16"}}, {}});
    ASSERT_EQ(s.status, 0);
    s.m->lcd.hd[0].cfg.timing.data_ns = 200000;  // 200 us per character, far above the 80 us wait
    drv_HD_write(0, 0, "slow display", 12);
    EXPECT_EQ(s.rows()[0], "slow display    ");
    EXPECT_EQ(sim_lcd_violations(&s.m->lcd), 0u) << sim_lcd_violation_text(&s.m->lcd);
}

TEST(HD44780Gpio, BacklightLine)
{
    GpioSession s("Port '/dev/gpiochip0'\nWire.BACKLIGHT 'GPIO4'\nBacklight 1\n", Rig{4, {{"BACKLIGHT", "4"}}, {}});
    ASSERT_EQ(s.status, 0);
    EXPECT_EQ(s.m->lcd.backlight, 1);
    s.m->trace = 1;
    EXPECT_EQ(drv_HD_backlight(0), 0);
    EXPECT_EQ(s.m->lcd.backlight, 0);
    EXPECT_EQ(sets_text(s.m->sets), "[ 4- ]");
    EXPECT_EQ(drv_HD_backlight(5), 1);
    EXPECT_EQ(s.m->lcd.backlight, 1);
    drv_HD_quit(1);
    s.started = 0;
    EXPECT_EQ(s.m->lcd.backlight, 0);

    GpioSession none("Port '/dev/gpiochip0'\n", Rig());
    ASSERT_EQ(none.status, 0);
    EXPECT_EQ(drv_HD_backlight(1), -1);
}

// The chip by its label and the lines by offset serve as well as path and names.
TEST(HD44780Gpio, ChipByLabelLinesByOffset)
{
    GpioSession s("Port 'pinctrl-bcm2711'\nWire.RS '25'\nWire.ENABLE 'gpio24'\nWire.D4 '23'\n", Rig());
    ASSERT_EQ(s.status, 0) << ::testing::PrintToString(s.cap.texts());
    EXPECT_TRUE(s.cap.has("HD44780: using GPIO chip /dev/gpiochip0 'pinctrl-bcm2711' (58 lines)"));
    EXPECT_TRUE(s.cap.has("HD44780: wiring: DISPLAY:RS        - GPIO:25 (GPIO25)"));
    drv_HD_write(0, 0, "label", 5);
    EXPECT_EQ(s.rows()[0], "label           ");
}

namespace {

struct Refusal {
    const char *name;
    const char *display;
    std::vector<std::pair<unsigned, std::string>> held;
    std::vector<std::string> messages;
};

class Refused : public ::testing::TestWithParam<Refusal> {};

}  // namespace

INSTANTIATE_TEST_SUITE_P(
    HD44780Gpio, Refused,
    ::testing::Values(
        Refusal{"LineInUse", "Port '/dev/gpiochip0'\n", {{24, "spi0 CS0"}}, {"HD44780: GPIO line 24 'GPIO24' of /dev/gpiochip0 (for ENABLE) is in use by 'spi0 CS0'"}},
        Refusal{"NoSuchChip", "Port '/dev/gpiochip3'\n", {}, {"HD44780: cannot open GPIO chip /dev/gpiochip3: No such file or directory", "HD44780: GPIO chips here: /dev/gpiochip0 'pinctrl-bcm2711' (58 lines)"}},
        Refusal{"NoSuchLabel", "Port 'pinctrl-bcm2835'\n", {}, {"HD44780: no GPIO chip labelled 'pinctrl-bcm2835'", "HD44780: GPIO chips here: /dev/gpiochip0 'pinctrl-bcm2711' (58 lines)"}},
        Refusal{"UnknownLine", "Port '/dev/gpiochip0'\nWire.RS 'SDA1'\n", {}, {"HD44780: unknown GPIO line <SDA1> for signal <RS>", "HD44780: should be a line offset, a line name of /dev/gpiochip0, or GND"}},
        Refusal{"LineBeyondChip", "Port '/dev/gpiochip0'\nWire.D7 '58'\n", {}, {"HD44780: GPIO line 58 for signal <D7> is beyond the 58 lines of /dev/gpiochip0"}},
        Refusal{"LineTwice", "Port '/dev/gpiochip0'\nWire.D4 'GPIO24'\n", {}, {"HD44780: GPIO line 24 for signal <D4> is already wired to <ENABLE>"}},
        Refusal{"EnableOnGround", "Port '/dev/gpiochip0'\nWire.ENABLE 'GND'\n", {}, {"HD44780: ENABLE must be wired to a GPIO line, not GND"}},
        Refusal{"NoPort", "", {}, {"HD44780: no 'Display:LCD.Port' entry from %s"}},
        Refusal{"Lcm162", "Port '/dev/gpiochip0'\nModel 'LCM-162'\n", {}, {"HD44780: Model 'LCM-162' cannot be used on the gpio bus!"}}),
    [](const ::testing::TestParamInfo<Refusal> &i) { return std::string(i.param.name); });

// Each refusal names its reason, fails the start and leaves no line requested and no descriptor open.
TEST_P(Refused, StartFailsAndKeepsNothing)
{
    const Refusal &r = GetParam();
    GpioSession s(r.display, Rig{4, {}, r.held});
    EXPECT_EQ(s.status, -1);
    for (std::string want : r.messages) {
        size_t at = want.find("%s");
        if (at != std::string::npos)
            want.replace(at, 2, s.cf->path());
        EXPECT_TRUE(s.cap.has(want)) << want << "\n"
                                     << ::testing::PrintToString(s.cap.texts(0));
    }
    EXPECT_EQ(gpio_backend_open_fds(), 0);
    for (int o = 0; o < s.m->chip.nlines; o++)
        EXPECT_STRNE(s.m->chip.line[o].consumer, "velmora") << o;
}

// The model's timing checks are live: pulses shortened below the datasheet's are counted.
TEST(HD44780Gpio, ShortenedPulsesAreCounted)
{
    GpioSession s("Port '/dev/gpiochip0'\nTiming.PW 0\nTiming.AS 0\nTiming.CY 0\n", Rig());
    ASSERT_EQ(s.status, 0);
    EXPECT_GT(sim_lcd_violations(&s.m->lcd), 0u);
}

namespace {

const char *kRefreshLayout = R"(
Layout L {
    Row1.Col1 'Hello'
    Row2.Col1 'World'
}
Widget Hello {
    class 'Text'
    expression 'Hello, GPIO'
    width 16
    update 100
}
Widget World {
    class 'Text'
    expression 'second row'
    width 16
    update 100
}
)";

// Noise on the wires: the controller takes a stray half-byte (its 4-bit phase slips)
// and a cell of its memory changes.
void garble(SIM_LCD *lcd)
{
    lcd->hd[0].nibble ^= 1;
    lcd->hd[0].ddram[0x02] = '#';
}

struct RefreshBus {
    const char *name;
    const char *display;  // Bus, Port and their keys
    int gpio;             // else the parallel port / I2C model of the HD44780 session
    int i2c;
};

class Refresh : public ::testing::TestWithParam<RefreshBus> {};

}  // namespace

INSTANTIATE_TEST_SUITE_P(HD44780Gpio, Refresh,
                         ::testing::Values(RefreshBus{"Gpio", "Port '/dev/gpiochip0'\n", 1, 0},
                                           RefreshBus{"Parport", "Port '/dev/parport0'\nBits 4\n", 0, 0},
                                           RefreshBus{"I2c", "Bus 'i2c'\nPort '/dev/i2c-1'\nDevice 39\nBits 4\n", 0, 1}),
                         [](const ::testing::TestParamInfo<RefreshBus> &i) { return std::string(i.param.name); });

// Refresh mends a garbled display at its interval by re-initialising and sending the
// screen again, with no clear and no display-off in between; without it the garbage stays.
TEST_P(Refresh, MendsAGarbledDisplayWithoutABlank)
{
    const RefreshBus &b = GetParam();
    for (int refresh : {0, 2}) {
        SCOPED_TRACE(refresh);
        MessageCapture quiet;
        std::string display = std::string(b.display) + "Refresh " + std::to_string(refresh) + "\n";
        std::unique_ptr<GpioSession> gs;
        std::unique_ptr<HdSession> hs;
        SIM_LCD *lcd;
        SIM_RECORDER *rec;
        if (b.gpio) {
            gs = std::make_unique<GpioSession>(display, Rig(), std::string("Layout 'L'\n") + kRefreshLayout);
            ASSERT_EQ(gs->status, 0);
            lcd = &gs->m->lcd;
            rec = &gs->rec;
        } else {
            ModelSetup ms;
            ms.cols = 16;
            ms.rows = 2;
            ms.bits = 4;
            ms.i2c = b.i2c;
            ms.hd.check_bus_timing = !b.i2c;
            hs = std::make_unique<HdSession>("Display LCD {\nDriver 'HD44780'\nSize '16x2'\n" + display + "}\n" +
                                                 kRefreshLayout,
                                             ms);
            ASSERT_EQ(hs->status(), 0);
            lcd = &model().port.lcd;
            rec = &model().rec;
        }
        ASSERT_EQ(layout_init("L"), 0);
        auto run = [&](long ms) { gs ? gs->run(ms) : hs->run(ms); };
        run(500);
        ASSERT_EQ(sim_lcd_row(lcd, 0), "Hello, GPIO     ");

        garble(lcd);
        sim_rec_clear(rec);
        run(2000);
        std::string traffic = sim_rec_text(rec, 0);
        if (refresh == 0) {
            EXPECT_NE(sim_lcd_row(lcd, 0), "Hello, GPIO     ");
            continue;
        }
        EXPECT_EQ(sim_lcd_row(lcd, 0), "Hello, GPIO     ");
        EXPECT_EQ(sim_lcd_row(lcd, 1), "second row      ");
        EXPECT_NE(traffic.find("function DL=0 N=1 F=0"), std::string::npos) << traffic;
        EXPECT_EQ(traffic.find("clear"), std::string::npos) << traffic;
        EXPECT_EQ(traffic.find("display D=0"), std::string::npos) << traffic;
        EXPECT_EQ(sim_lcd_violations(lcd), 0u) << sim_lcd_violation_text(lcd);
        // and again at the next interval
        garble(lcd);
        run(2000);
        EXPECT_EQ(sim_lcd_row(lcd, 0), "Hello, GPIO     ");
    }
}

// A chip that goes away (a USB GPIO adapter pulled) is reopened every few seconds; once it
// is back, its lines are requested again and the module gets its whole screen back.
TEST(HD44780Gpio, ChipThatComesBackGetsTheScreenBack)
{
    GpioSession s("Port '/dev/gpiochip0'\n", Rig(), std::string("Layout 'L'\n") + kRefreshLayout);
    ASSERT_EQ(s.status, 0);
    ASSERT_EQ(layout_init("L"), 0);
    s.run(300);
    ASSERT_EQ(s.rows()[0], "Hello, GPIO     ");

    gpio_backend_unplug(ENODEV);
    drv_HD_write(1, 0, "x", 1);
    EXPECT_TRUE(s.cap.has("HD44780: display lost: No such device; reopening it every 2 seconds"))
        << ::testing::PrintToString(s.cap.texts(0));
    s.run(3000);

    // it comes back as a fresh module
    SIM_WIRING w = s.m->chip.w;
    SIM_HD_CONFIG hd;
    hd.check_bus_timing = 1;
    sim_lcd_init(&s.m->lcd, 16, 2, 1, &hd);
    s.m->lcd.now = gpio_backend_now;
    sim_gpio_init(&s.m->chip, &s.m->lcd, &w, 58, "pinctrl-bcm2711");
    s.m->req_offsets.clear();
    s.m->req_fd = -1;
    gpio_backend_unplug(0);
    s.run(2500);
    EXPECT_TRUE(s.cap.has("HD44780: display is back")) << ::testing::PrintToString(s.cap.texts(0));
    EXPECT_EQ(s.rows()[0], "Hello, GPIO     ");
    EXPECT_EQ(s.rows()[1], "second row      ");
    EXPECT_STREQ(s.m->chip.line[25].consumer, "velmora");
    EXPECT_EQ(sim_lcd_violations(&s.m->lcd), 0u) << sim_lcd_violation_text(&s.m->lcd);
}
