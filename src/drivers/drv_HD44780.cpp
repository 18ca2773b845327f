#include "drivers/drv_HD44780.h"
#include "core/hot.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/time.h>
#include <unistd.h>

#include <vector>

#include "config/cfg.h"
#include "core/clock.h"
#include "core/debug.h"
#include "core/pump.h"
#include "core/timer.h"
#include "drivers/drv_HD44780_bus.h"
#include "drivers/drv_HD44780_gpio.h"
#include "drivers/drv_generic.h"
#include "drivers/drv_generic_gpio.h"
#include "drivers/drv_generic_i2c.h"
#include "drivers/drv_generic_parport.h"
#include "drivers/drv_generic_text.h"
#include "drivers/udelay.h"
#include "expr/evaluator.h"
#include "widgets/widget.h"
#include "widgets/widget_bar.h"
#include "widgets/widget_icon.h"
#include "widgets/widget_text.h"

#define FEAT_PARPORT (1 << 0)
#define FEAT_I2C (1 << 1)
#define FEAT_GPO (1 << 2)
#define FEAT_BACKLIGHT (1 << 3)
#define FEAT_BRIGHTNESS (1 << 4)
#define FEAT_BUSY4BIT (1 << 5)
#define FEAT_HD66712 (1 << 6)
#define FEAT_LCM162 (1 << 7)

#define BUS_PP FEAT_PARPORT
#define BUS_I2C FEAT_I2C
// A back-end of the bus table below.
#define BUS_EXT 0x100

// Further buses: one module each, selected by its Bus key value.
static const HD_BUS *const Buses[] = {&drv_HD_bus_gpio};
static const HD_BUS *ExtBus;

typedef struct MODEL {
    int type;
    const char *name;
    int capabilities;
} MODEL;

static const MODEL Models[] = {
    {0x01, "generic", FEAT_PARPORT | FEAT_I2C | FEAT_GPO | FEAT_BACKLIGHT},
    {0x02, "Noritake", FEAT_PARPORT | FEAT_I2C | FEAT_GPO | FEAT_BRIGHTNESS},
    {0x03, "Soekris", FEAT_PARPORT | FEAT_BUSY4BIT},
    {0x04, "HD66712", FEAT_PARPORT | FEAT_I2C | FEAT_GPO | FEAT_BACKLIGHT | FEAT_HD66712},
    {0x05, "LCM-162", FEAT_PARPORT | FEAT_LCM162},
    {0xff, "Unknown", 0},
};

static const char Name[] = "HD44780";

static int Bus;
static int Model;
static int Capabilities;

static int numControllers;
static int allControllers;
static int currController;
static int CROWS[4];
static int CCOLS[4];

static int (*drv_HD_load)(const char *section);
static void (*drv_HD_command)(const unsigned char controller, const unsigned char cmd, const unsigned long delay);
static void (*drv_HD_data)(const unsigned char controller, const char *string, const int len,
                           const unsigned long delay);
static void (*drv_HD_stop)();

static int Bits;
static unsigned char SIGNAL_RS;
static unsigned char SIGNAL_RW;
static unsigned char SIGNAL_ENABLE;
static unsigned char SIGNAL_ENABLE2;
static unsigned char SIGNAL_ENABLE3;
static unsigned char SIGNAL_ENABLE4;
static unsigned char SIGNAL_BACKLIGHT;
static unsigned char SIGNAL_GPO;
static unsigned char SIGNAL_POWER;
// I2C: the expander outputs of the display's data lines D4..D7, and the backlight state.
static unsigned char SIGNAL_DATA[4];
static int BacklightOn;

static int UseBusy;
static int BusyFailures;
// RS stands at data since the last data byte of the 8-bit parallel bus (nothing else moves it)
static int RsData;
static unsigned char GPO;
// Last levels set, -1 never: a display that comes back gets them again.
static int BacklightLevel = -1;
static int BrightnessLevel = -1;

// The display stopped answering (unplugged, simulator gone): nothing is sent, and the
// port is reopened every 2 seconds until it answers again.
static int port_lost();
static int port_reopen();
static void drv_HD_restore_lost();
static DRV_LOST Lost = {Name, port_lost, port_reopen, drv_HD_restore_lost, 0, 0};
static int &Gone = Lost.gone;
static int &Running = Lost.running;
// Seconds between re-initialisations that mend a display garbled by noise; 0 never.
static int Refresh;

// Bus timings in ns, waits after instructions in us, power-up wait in ms.
static int T_CY, T_PW, T_AS, T_AH, T_GPO_ST, T_GPO_PW;
static int T_INIT1, T_INIT2, T_EXEC, T_WRCG, T_CLEAR, T_HOME, T_ONOFF;
static int T_POWER;

static WIDGET_CLASS wc_text, wc_icon, wc_bar;

static void wait_us(unsigned long us)
{
    ndelay(us * 1000UL);
}

// A controller's execution time runs from the enable pulse that ended its transfer:
// the time from which it takes the next one, on the monotonic clock.
static unsigned long long ReadyNs;

static unsigned long long now_ns()
{
    struct timeval tv;
    clock_now(&tv);
    return (unsigned long long)tv.tv_sec * 1000000000ULL + (unsigned long long)tv.tv_usec * 1000ULL;
}

// The wait still owed before the next enable pulse, less lead_ns the bus spends ahead of it.
static void wait_ready(unsigned long lead_ns)
{
    unsigned long long now = now_ns();
    if (ReadyNs > now + lead_ns)
        ndelay((unsigned long)(ReadyNs - lead_ns - now));
}

// The enable pulse just ended: the controllers need us microseconds from now.
static void owe_us(unsigned long us)
{
    ReadyNs = now_ns() + us * 1000ULL;
}

static void wait_ns(int ns)
{
    ndelay(ns > 0 ? (unsigned long)ns : 0);
}

// The greeting pause; under a fake clock it moves the clock instead of sleeping.
static void pause_seconds(unsigned s)
{
    if (clock_is_fake())
        clock_advance((long)s * 1000);
    else
        sleep(s);
}

HOT static unsigned char enable_mask(const int controller)
{
    unsigned char enable = 0;
    if (controller & 0x01)
        enable |= SIGNAL_ENABLE;
    if (controller & 0x02)
        enable |= SIGNAL_ENABLE2;
    if (controller & 0x04)
        enable |= SIGNAL_ENABLE3;
    if (controller & 0x08)
        enable |= SIGNAL_ENABLE4;
    return enable;
}

static int to_int(double d)
{
    if (!(d > -1e9))
        return -1000000000;
    if (!(d < 1e9))
        return 1000000000;
    return (int)d;
}

/* ---- parallel port back-end ---- */

static void drv_HD_PP_nibble(const unsigned char controller, const unsigned char nibble)
{
    unsigned char enable = enable_mask(controller);
    drv_generic_parport_data(nibble);
    wait_ns(T_AS);
    wait_ready(0);
    drv_generic_parport_data(nibble | enable);
    wait_ns(T_PW);
    drv_generic_parport_data(nibble);
    // the data stay a hold time after the falling edge, whatever comes next
    wait_ns(T_AH);
}

static void drv_HD_PP_byte(const unsigned char controller, const unsigned char data, const unsigned char RS)
{
    drv_HD_PP_nibble(controller, (unsigned char)(RS | (data >> 4)));
    wait_ns(T_CY - T_AS - T_PW);
    drv_HD_PP_nibble(controller, (unsigned char)(RS | (data & 0x0f)));
}

static void drv_HD_PP_busy(const int controller)
{
    static const unsigned char bits[] = {8, 4, 2, 1};
    for (unsigned char c : bits) {
        if (!(controller & c))
            continue;
        unsigned char enable = c == 1 ? SIGNAL_ENABLE : c == 2 ? SIGNAL_ENABLE2
                                                    : c == 4   ? SIGNAL_ENABLE3
                                                               : SIGNAL_ENABLE4;
        unsigned char busymask = Bits == 8 ? 0x80 : 0x08;

        drv_generic_parport_direction(1);
        RsData = 0;
        if (Bits == 8)
            drv_generic_parport_control(SIGNAL_RS | SIGNAL_RW, SIGNAL_RW);
        else
            drv_generic_parport_data(SIGNAL_RW);
        wait_ns(T_AS);
        if (Bits == 8)
            drv_generic_parport_control(enable, enable);
        else
            drv_generic_parport_data(SIGNAL_RW | enable);

        unsigned char data;
        int reads = 0, timeout = 0;
        struct timeval end = {0, 0};
        for (;;) {
            data = drv_generic_parport_read();
            if (!(data & busymask))
                break;
            if (++reads < 5)
                continue;
            if (reads == 5) {
                clock_after(&end, 10);  // the controller's longest instruction, with room to spare
                continue;
            }
            if (clock_reached(&end)) {
                timeout = 1;
                break;
            }
        }

        if (!timeout) {
            BusyFailures = 0;
        } else {
            message(0, "%s: timeout waiting for busy flag on controller %x (0x%02x)", Name, c, data);
            if (++BusyFailures > 19) {
                message(0, "%s: too many busy flag failures, turning off busy flag checking.", Name);
                UseBusy = 0;
            }
        }

        if (Bits == 8) {
            drv_generic_parport_control(enable, 0);
            wait_ns(T_AH);
            drv_generic_parport_control(SIGNAL_RS | SIGNAL_RW, 0);
        } else {
            drv_generic_parport_data(SIGNAL_RW);
            wait_ns(T_AH);
            // A 4-bit read is two half-bytes: clock out the low one too, or the
            // controller takes the next written half-byte as the wrong half.
            drv_generic_parport_data(SIGNAL_RW | enable);
            wait_ns(T_PW);
            drv_generic_parport_data(SIGNAL_RW);
            wait_ns(T_AH);
            drv_generic_parport_data(0);
        }
        drv_generic_parport_direction(0);
    }
}

HOT static void drv_HD_PP_command(const unsigned char controller, const unsigned char cmd, const unsigned long delay)
{
    if (UseBusy)
        drv_HD_PP_busy(controller);

    if (Bits == 8) {
        drv_generic_parport_data(cmd);
        drv_generic_parport_control(SIGNAL_RS | SIGNAL_RW, 0);
        RsData = 0;
        wait_ns(T_AS);
        wait_ready(0);
        drv_generic_parport_toggle(enable_mask(controller), 1, T_PW);
        wait_ns(T_AH);
    } else {
        drv_HD_PP_byte(controller, cmd, 0);
    }

    if (!UseBusy)
        owe_us(delay);
}

HOT static void drv_HD_PP_data(const unsigned char controller, const char *string, const int len,
                               const unsigned long delay)
{
    unsigned char enable = enable_mask(controller);

    if (Bits == 8) {
        if (!UseBusy && !RsData) {
            drv_generic_parport_control(SIGNAL_RS | SIGNAL_RW, SIGNAL_RS);
            wait_ns(T_AS);
            RsData = 1;
        }
        for (int i = 0; i < len; i++) {
            if (UseBusy) {
                drv_HD_PP_busy(controller);
                drv_generic_parport_control(SIGNAL_RS | SIGNAL_RW, SIGNAL_RS);
                wait_ns(T_AS);
            }
            drv_generic_parport_data((unsigned char)string[i]);
            wait_ready(0);
            drv_generic_parport_toggle(enable, 1, T_PW);
            wait_ns(T_AH);
            if (!UseBusy)
                owe_us(delay);
        }
    } else {
        for (int i = 0; i < len; i++) {
            if (UseBusy)
                drv_HD_PP_busy(controller);
            drv_HD_PP_byte(controller, (unsigned char)string[i], SIGNAL_RS);
            if (!UseBusy)
                owe_us(delay);
        }
    }
}

static void drv_HD_PP_init();

// Rest state of the lines, power, and the controllers' reset into the bus width.
static void drv_HD_PP_reset()
{
    RsData = 0;
    if (Bits == 8)
        drv_generic_parport_control(SIGNAL_RS | SIGNAL_RW | SIGNAL_ENABLE | SIGNAL_ENABLE2 | SIGNAL_ENABLE3 |
                                        SIGNAL_ENABLE4 | SIGNAL_BACKLIGHT | SIGNAL_GPO | SIGNAL_POWER,
                                    0);
    else
        drv_generic_parport_control(SIGNAL_GPO | SIGNAL_BACKLIGHT | SIGNAL_POWER, 0);
    drv_generic_parport_data(0);
    drv_generic_parport_direction(0);

    if (SIGNAL_POWER) {
        drv_generic_parport_control(SIGNAL_POWER, SIGNAL_POWER);
        ndelay((unsigned long)T_POWER * 1000000UL);
    }

    // Lowering the lines can clock a stray transfer into the controllers (enable
    // starts high on a fresh port): let it finish, or it swallows the first reset step.
    wait_us(T_INIT1);
    drv_HD_PP_init();
}

// The controllers' reset by instruction into the bus width; it never polls: the busy flag is not valid before it.
static void drv_HD_PP_init()
{
    RsData = 0;
    UseBusy = 0;
    BusyFailures = 0;
    if (Bits == 8) {
        drv_HD_PP_command(allControllers, 0x30, T_INIT1);
        drv_HD_PP_command(allControllers, 0x30, T_INIT2);
        drv_HD_PP_command(allControllers, 0x38, T_EXEC);
    } else {
        drv_HD_PP_nibble(allControllers, 0x03);
        wait_us(T_INIT1);
        drv_HD_PP_nibble(allControllers, 0x03);
        wait_us(T_INIT2);
        drv_HD_PP_nibble(allControllers, 0x03);
        wait_us(T_INIT1);
        drv_HD_PP_nibble(allControllers, 0x02);
        wait_us(T_INIT2);
        drv_HD_PP_command(allControllers, 0x28, T_EXEC);
    }
}

static int drv_HD_PP_load(const char *section)
{
    if (cfg_number(section, "Bits", 8, 4, 8, &Bits) < 0)
        return -1;
    if (Bits != 4 && Bits != 8) {
        message(0, "%s: bad %s.Bits '%d' from %s, should be '4' or '8'", Name, section, Bits, cfg_source());
        return -1;
    }
    if ((Capabilities & FEAT_LCM162) && Bits != 8) {
        message(0, "%s: Model '%s' does not support %d bit mode!", Name, Models[Model].name, Bits);
        Bits = 8;
    }
    message(1, "%s: using %d bit mode", Name, Bits);

    if (drv_generic_parport_open(section, Name) != 0) {
        message(0, "%s: could not initialize parallel port!", Name);
        return -1;
    }

    struct {
        const char *signal;
        unsigned char *mask;
        const char *def8;
        const char *def4;
        const char *lcm162;
        bool data_in_4bit;
    } wires[] = {
        {"RS", &SIGNAL_RS, "AUTOFD", "DB4", "SLCTIN", true},
        {"RW", &SIGNAL_RW, "GND", "DB5", "INIT", true},
        {"ENABLE", &SIGNAL_ENABLE, "STROBE", "DB6", "AUTOFD", true},
        {"ENABLE2", &SIGNAL_ENABLE2, "GND", "GND", "GND", true},
        {"ENABLE3", &SIGNAL_ENABLE3, "GND", "GND", "GND", true},
        {"ENABLE4", &SIGNAL_ENABLE4, "GND", "GND", "GND", true},
        {"BACKLIGHT", &SIGNAL_BACKLIGHT, "GND", "GND", "GND", false},
        {"GPO", &SIGNAL_GPO, "GND", "GND", "GND", false},
        {"POWER", &SIGNAL_POWER, "GND", "GND", "GND", false},
    };
    for (auto &w : wires) {
        unsigned char m;
        if (Capabilities & FEAT_LCM162)
            m = drv_generic_parport_hardwire_ctrl(w.signal, w.lcm162);
        else if (Bits == 4 && w.data_in_4bit)
            m = drv_generic_parport_wire_data(w.signal, w.def4);
        else
            m = drv_generic_parport_wire_ctrl(w.signal, Bits == 8 ? w.def8 : w.def4);
        if (m == 0xff)
            return -1;
        *w.mask = m;
    }

    if (SIGNAL_BACKLIGHT == 0)
        Capabilities &= ~FEAT_BACKLIGHT;
    if (SIGNAL_GPO == 0)
        Capabilities &= ~FEAT_GPO;

    T_CY = (int)timing(Name, section, "CY", 1000, "ns");
    T_PW = (int)timing(Name, section, "PW", 450, "ns");
    T_AS = (int)timing(Name, section, "AS", 140, "ns");
    T_AH = (int)timing(Name, section, "AH", 20, "ns");
    T_GPO_ST = SIGNAL_GPO ? (int)timing(Name, section, "GPO_ST", 20, "ns") : 0;
    T_GPO_PW = SIGNAL_GPO ? (int)timing(Name, section, "GPO_PW", 230, "ns") : 0;
    T_INIT1 = (int)timing(Name, section, "INIT1", 4100, "us");
    T_INIT2 = (int)timing(Name, section, "INIT2", 100, "us");
    T_EXEC = (int)timing(Name, section, "EXEC", 80, "us");
    T_WRCG = (int)timing(Name, section, "WRCG", 120, "us");
    T_CLEAR = (int)timing(Name, section, "CLEAR", 2250, "us");
    T_HOME = (int)timing(Name, section, "HOME", 2250, "us");
    T_ONOFF = (int)timing(Name, section, "ONOFF", 2250, "us");
    T_POWER = SIGNAL_POWER ? (int)timing(Name, section, "POWER", 500, "ms") : 0;

    GPO = 0;
    drv_HD_PP_reset();

    int busy = 0;
    cfg_number(section, "UseBusy", 0, 0, 1, &busy);
    if (busy == 1) {
        if (SIGNAL_RW == 0) {
            message(0, "%s: busy-flag checking is impossible with RW wired to GND!", Name);
            busy = 0;
        } else if (Bits == 4 && !(Capabilities & FEAT_BUSY4BIT)) {
            message(0, "%s: Model '%s' does not support busy-flag checking in 4 bit mode", Name, Models[Model].name);
            busy = 0;
        }
    }
    UseBusy = busy;
    message(1, "%s: %susing busy-flag checking", Name, UseBusy ? "" : "not ");
    if (!UseBusy && (Capabilities & FEAT_LCM162))
        message(0, "%s: Model '%s' should definitely use busy-flag checking!", Name, Models[Model].name);
    return 0;
}

static void drv_HD_PP_stop()
{
    if (Bits == 8) {
        drv_generic_parport_control(SIGNAL_RW | SIGNAL_RS | SIGNAL_ENABLE | SIGNAL_ENABLE2 | SIGNAL_ENABLE3 |
                                        SIGNAL_ENABLE4 | SIGNAL_BACKLIGHT | SIGNAL_GPO,
                                    0);
    } else {
        drv_generic_parport_data(0);
        drv_generic_parport_control(SIGNAL_GPO | SIGNAL_BACKLIGHT | SIGNAL_POWER, 0);
    }
    drv_generic_parport_close();
}

static void pp_drain();

static void drv_HD_GPO_latch()
{
    // The latch hangs on the parallel port; on I2C there is nothing to write to.
    if (Bus == BUS_PP && !Gone) {
        pp_drain();
        drv_generic_parport_data(GPO);
        wait_ns(T_GPO_ST);
        drv_generic_parport_toggle(SIGNAL_GPO, 1, T_GPO_PW);
    }
}

static void check_lost();

int drv_HD_GPO(const int num, const int val)
{
    if (num < 0 || num > 7)
        return 0;
    if (val > 0)
        GPO |= (unsigned char)(1 << num);
    else
        GPO &= (unsigned char)~(1 << num);
    drv_HD_GPO_latch();
    check_lost();
    return (GPO >> num) & 1;
}

/* ---- I2C back-end ---- */

// The expander byte of a half-byte: the data lines as wired, RS, and the backlight while on.
static unsigned char drv_HD_I2C_out(const unsigned char nibble, const unsigned char RS)
{
    unsigned char out = RS;
    for (int i = 0; i < 4; i++)
        if (nibble & (1 << i))
            out |= SIGNAL_DATA[i];
    if (BacklightOn)
        out |= SIGNAL_BACKLIGHT;
    return out;
}

// Plain I2C: the expander states of a run go out as one write, so that the bus carries
// one address byte per run instead of one per state.
#define I2C_STATES 32    // one write at most (the simulator's payload limit too)
#define I2C_MAX_PADS 16  // a longer wait ends the write and is waited for on the clock
static unsigned char I2cBuf[I2C_STATES];
static int I2cLen;
static int I2cLast = -1;         // what the outputs hold after the states sent and collected; -1 unknown
static unsigned long I2cByteNs;  // one byte on the bus: nine clocks
static unsigned long I2cOwedNs;  // the wait the last collected byte needs from its enable pulse
static int I2cFaster;            // the bus was found faster than configured (told once)

HOT static void drv_HD_I2C_flush()
{
    if (I2cLen == 0)
        return;
    wait_ready(I2cByteNs);  // the address byte goes ahead of the first state
    unsigned long long t0 = now_ns();
    drv_generic_i2c_write(I2cBuf, I2cLen);
    unsigned long long t1 = now_ns();
    // A blocking write cannot end before the bus has carried it: a shorter time proves a
    // faster clock, and the pauses between bytes must then be longer.
    unsigned long long bus = (unsigned long long)(I2cLen + 1) * I2cByteNs;
    if (t1 - t0 < bus && !drv_generic_i2c_lost()) {
        unsigned long byte = (unsigned long)((t1 - t0) / (unsigned long long)(I2cLen + 1));
        I2cByteNs = byte > 9000 ? byte : 9000;  // 1 MHz (Fast-mode Plus) at most
        if (!I2cFaster)
            message(1, "%s: the I2C bus is faster than its Speed setting: %lu ns per byte", Name, I2cByteNs);
        I2cFaster = 1;
    }
    I2cLen = 0;
    ReadyNs = t1 + I2cOwedNs;
    I2cOwedNs = 0;
}

static void drv_HD_I2C_put(const unsigned char state)
{
    if (I2cLen == I2C_STATES)
        drv_HD_I2C_flush();
    I2cBuf[I2cLen++] = state;
    I2cLast = state;
}

// The states of one half-byte or byte, after the pause the previous byte still needs.
static void drv_HD_I2C_states(const unsigned char controller, const unsigned char *values, int n, unsigned long wait_us)
{
    unsigned char enable = enable_mask(controller);
    unsigned char rsrw = SIGNAL_RS | SIGNAL_RW;
    // RS and RW need their set-up time before the enable rises, unless they stand already
    int setup = I2cLast < 0 || (I2cLast & (enable_mask(allControllers))) || (I2cLast & rsrw) != (values[0] & rsrw);
    if (I2cOwedNs) {
        // every state is one byte time: repeat the last one, or end the write when that costs more
        unsigned long slots = (I2cOwedNs + I2cByteNs - 1) / I2cByteNs;
        unsigned long pads = slots > 1u + (unsigned long)setup ? slots - 1u - (unsigned long)setup : 0;
        if (pads > I2C_MAX_PADS) {
            drv_HD_I2C_flush();
        } else {
            unsigned char rest = (unsigned char)I2cLast;
            while (pads--)
                drv_HD_I2C_put(rest);
            I2cOwedNs = 0;
        }
    }
    if (setup)
        drv_HD_I2C_put(values[0]);
    for (int i = 0; i < n; i++) {
        drv_HD_I2C_put((unsigned char)(values[i] | enable));
        drv_HD_I2C_put(values[i]);
    }
    I2cOwedNs = wait_us * 1000UL;
}

static void drv_HD_I2C_nibble(const unsigned char controller, const unsigned char nibble, const unsigned char RS,
                              const unsigned long delay)
{
    unsigned char value = drv_HD_I2C_out(nibble, RS);
    if (drv_generic_i2c_plain()) {
        drv_HD_I2C_states(controller, &value, 1, delay);
        return;
    }
    unsigned char enable = enable_mask(controller);
    wait_ready(I2cByteNs);
    // A block write puts its count byte (2) on the outputs too, between the set-up state and
    // the enable: only where that leaves RS, RW and every enable line as they are.
    unsigned char held = SIGNAL_RS | SIGNAL_RW | enable_mask(allControllers);
    if (SIGNAL_BACKLIGHT) {
        // the count byte would blink the backlight
        drv_generic_i2c_byte(value);
        drv_generic_i2c_byte((unsigned char)(value | enable));
        drv_generic_i2c_byte(value);
    } else if ((2 & held) != (value & held)) {
        drv_generic_i2c_data_pair(value, (unsigned char)(value | enable));
        drv_generic_i2c_byte(value);
    } else {
        unsigned char data[2] = {(unsigned char)(value | enable), value};
        drv_generic_i2c_command(value, data, 2);
    }
    I2cLast = value;
    owe_us(delay);
}

HOT static void drv_HD_I2C_byte(const unsigned char controller, const unsigned char data, const unsigned char RS,
                                const unsigned long delay)
{
    if (drv_generic_i2c_plain()) {
        unsigned char values[2] = {drv_HD_I2C_out((unsigned char)(data >> 4), RS),
                                   drv_HD_I2C_out((unsigned char)(data & 0x0f), RS)};
        drv_HD_I2C_states(controller, values, 2, delay);
        return;
    }
    drv_HD_I2C_nibble(controller, (unsigned char)(data >> 4), RS, 0);
    drv_HD_I2C_nibble(controller, (unsigned char)(data & 0x0f), RS, delay);
}

// The expander gives no busy flag: each wait is kept from the enable pulse that ended the
// byte, and is spent on the bus where the next byte follows in the same write. A set-address
// instruction stays collected: the characters it is for go out with it.
HOT static void drv_HD_I2C_command(const unsigned char controller, const unsigned char cmd, const unsigned long delay)
{
    drv_HD_I2C_byte(controller, cmd, 0, delay);
    if (cmd < 0x40)
        drv_HD_I2C_flush();
}

HOT static void drv_HD_I2C_data(const unsigned char controller, const char *string, const int len,
                                const unsigned long delay)
{
    for (int i = 0; i < len; i++)
        drv_HD_I2C_byte(controller, (unsigned char)string[i], SIGNAL_RS, delay);
    drv_HD_I2C_flush();
}

// The controllers' reset into 4-bit mode; it needs its pauses here as much as on the parallel port.
static void drv_HD_I2C_reset()
{
    I2cLen = 0;
    I2cLast = -1;
    I2cOwedNs = 0;
    static const struct {
        unsigned char nibble;
        int *wait;
    } steps[] = {{0x03, &T_INIT1}, {0x03, &T_INIT2}, {0x03, &T_INIT1}, {0x02, &T_INIT2}};
    for (const auto &st : steps) {
        drv_HD_I2C_nibble((unsigned char)allControllers, st.nibble, 0, (unsigned long)*st.wait);
        drv_HD_I2C_flush();
    }
    drv_HD_I2C_command((unsigned char)allControllers, 0x28, T_EXEC);
}

static int drv_HD_I2C_load(const char *section)
{
    // the expander drives the module with four data lines: that is the default here
    if (cfg_number(section, "Bits", 4, 4, 8, &Bits) < 0)
        return -1;
    if (Bits != 4) {
        message(0, "%s: bad %s.Bits '%d' from %s, should be '4'", Name, section, Bits, cfg_source());
        return -1;
    }
    message(1, "%s: using %d bit mode", Name, Bits);
    // The bus clock times the pauses that plain writes put between the controller's bytes.
    int speed;
    if (cfg_number(section, "Speed", 100000, 1000, 5000000, &speed) < 0)
        return -1;
    I2cByteNs = 9UL * 1000000000UL / (unsigned long)speed;
    I2cFaster = 0;

    if (drv_generic_i2c_open(section, Name) != 0) {
        message(0, "%s: could not initialize i2c attached device!", Name);
        return -1;
    }

    SIGNAL_ENABLE3 = SIGNAL_ENABLE4 = SIGNAL_POWER = 0;
    // This bus has no timing settings and never polls; it waits the standard times.
    T_CY = T_PW = T_AS = T_AH = T_GPO_ST = T_GPO_PW = T_POWER = 0;
    T_INIT1 = 4100;
    T_INIT2 = 100;
    T_EXEC = 80;
    T_WRCG = 120;
    T_CLEAR = 2250;
    T_HOME = 2250;
    T_ONOFF = 2250;
    UseBusy = 0;
    GPO = 0;
    struct {
        const char *signal;
        unsigned char *mask;
        const char *def;
    } wires[] = {
        {"RS", &SIGNAL_RS, "DB4"},
        {"RW", &SIGNAL_RW, "DB5"},
        {"ENABLE", &SIGNAL_ENABLE, "DB6"},
        {"ENABLE2", &SIGNAL_ENABLE2, "GND"},
        {"GPO", &SIGNAL_GPO, "GND"},
        {"D4", &SIGNAL_DATA[0], "DB0"},
        {"D5", &SIGNAL_DATA[1], "DB1"},
        {"D6", &SIGNAL_DATA[2], "DB2"},
        {"D7", &SIGNAL_DATA[3], "DB3"},
        {"BACKLIGHT", &SIGNAL_BACKLIGHT, "GND"},
    };
    for (auto &w : wires) {
        unsigned char m = drv_generic_i2c_wire(w.signal, w.def);
        if (m == 0xff)
            return -1;
        *w.mask = m;
    }
    // One output cannot carry two signals; the GPO line is never driven on this bus.
    for (size_t i = 0; i < sizeof(wires) / sizeof(wires[0]); i++) {
        for (size_t j = 0; j < i; j++) {
            unsigned char m = *wires[i].mask;
            if (m == 0 || m != *wires[j].mask || wires[i].mask == &SIGNAL_GPO || wires[j].mask == &SIGNAL_GPO)
                continue;
            int n = 0;
            while ((1 << n) != m)
                n++;
            message(0, "%s: bad %s.Wire.%s 'DB%d' from %s, already used by Wire.%s", Name, section, wires[i].signal, n,
                    cfg_source(), wires[j].signal);
            return -1;
        }
    }
    // The expander's outputs come up high, so a wired backlight is already on.
    BacklightOn = SIGNAL_BACKLIGHT ? 1 : 0;

    drv_HD_I2C_reset();
    message(1, "%s: I2C initialization done", Name);
    return 0;
}

static void drv_HD_I2C_stop()
{
    drv_HD_I2C_flush();
    drv_generic_i2c_data(0);
    drv_generic_i2c_close();
}

/* ---- the bus table's back-ends ---- */

static int drv_HD_EXT_load(const char *section)
{
    HD_BUS_INFO info = {};
    if (ExtBus->load(section, Name, allControllers, &info) < 0)
        return -1;
    Bits = info.bits;
    if (!info.backlight)
        Capabilities &= ~FEAT_BACKLIGHT;
    T_EXEC = info.T_EXEC;
    T_WRCG = info.T_WRCG;
    T_CLEAR = info.T_CLEAR;
    T_HOME = info.T_HOME;
    T_ONOFF = info.T_ONOFF;
    return 0;
}

/* ---- the parallel port's queue ---- */

// On the parallel port with fixed waits the characters and glyphs of a pass wait in a
// queue that the main loop empties: a byte goes out once the controller's execution
// time since the last one has passed, and the loop sleeps until then instead of this
// driver spinning through each wait. Everything else the driver sends goes after what
// waits there (pp_drain). Until the main loop runs (start-up, the first frame) and
// without it (tests, the interactive mode) bytes go out at once, as always.
typedef struct PP_BYTE {
    unsigned char controller;
    unsigned char value;
    unsigned char data;  // 1: a character or glyph row, 0: an instruction
    unsigned long wait_us;
} PP_BYTE;

static std::vector<PP_BYTE> PpQueue;
static size_t PpSent;
static const size_t PP_QUEUE_MAX = 4096;
static const size_t PP_QUEUE_RESERVE = 512;
// A wait shorter than this is spun: cheaper than a wake-up of the main loop.
static const unsigned long long PP_SPIN_NS = 20000;

static void pp_send(const PP_BYTE &b)
{
    if (b.data)
        drv_HD_PP_data(b.controller, (const char *)&b.value, 1, b.wait_us);
    else
        drv_HD_PP_command(b.controller, b.value, b.wait_us);
    check_lost();
}

static void pp_reset_queue()
{
    PpQueue.clear();
    PpSent = 0;
}

// Sends what is due; the nanoseconds until the next byte is, -1 when none is left.
HOT static long pp_pump()
{
    while (PpSent < PpQueue.size() && !Gone) {
        unsigned long long now = now_ns();
        if (ReadyNs > now + PP_SPIN_NS)
            return (long)(ReadyNs - now);
        pp_send(PpQueue[PpSent++]);
    }
    pp_reset_queue();
    return -1;
}

// What waits in the queue goes out now, before anything else is sent.
HOT static void pp_drain()
{
    while (PpSent < PpQueue.size() && !Gone)
        pp_send(PpQueue[PpSent++]);
    pp_reset_queue();
}

static bool pp_queueing()
{
    return Bus == BUS_PP && !UseBusy && pump_attached();
}

HOT static void pp_queue(const unsigned char controller, const unsigned char value, const int data,
                         const unsigned long wait_us)
{
    if (PpQueue.size() >= PP_QUEUE_MAX)
        pp_drain();
    PpQueue.push_back({controller, value, (unsigned char)data, wait_us});
}

// The instruction and the bytes of a write or glyph: queued, or sent at once.
HOT static void out_command(const unsigned char controller, const unsigned char cmd, const unsigned long wait_us)
{
    if (pp_queueing())
        pp_queue(controller, cmd, 0, wait_us);
    else
        drv_HD_command(controller, cmd, wait_us);
}

HOT static void out_data(const unsigned char controller, const char *bytes, const int len,
                         const unsigned long wait_us)
{
    if (!pp_queueing()) {
        drv_HD_data(controller, bytes, len, wait_us);
        return;
    }
    for (int i = 0; i < len; i++)
        pp_queue(controller, (unsigned char)bytes[i], 1, wait_us);
}

/* ---- driver ---- */

HOT static void drv_HD_write_run(const int k, int row, int col, const char *data, int len)
{
    // A 16x1 controller is organised as two lines of 8 characters.
    int cols = CCOLS[k];
    if (CCOLS[k] == 16 && CROWS[k] == 1) {
        cols = 8;
        if (col > 7) {
            row++;
            col -= 8;
        }
    }

    int pos;
    if (Capabilities & FEAT_HD66712)
        pos = row * 32 + col;
    else if (CCOLS[k] == 16 && CROWS[k] == 4)
        pos = (row % 2) * 64 + (row / 2) * 16 + col;
    else
        pos = (row % 2) * 64 + (row / 2) * 20 + col;
    out_command((unsigned char)currController, (unsigned char)((0x80 | pos) & 0xff), T_EXEC);

    int room = cols - col;
    if (room > 0)
        out_data((unsigned char)currController, data, len < room ? len : room, T_EXEC);
}

HOT void drv_HD_write(const int row, const int col, const char *data, const int len)
{
    if (Gone)
        return;
    int k, base = 0;
    for (k = 0; k < numControllers; k++) {
        if (row < base + CROWS[k])
            break;
        base += CROWS[k];
    }
    if (k == numControllers || row < 0)
        return;
    currController = 1 << k;

    int r = row - base;
    if (col < 0 || col >= CCOLS[k] || len <= 0)
        return;

    // A run across the middle of a 16x1 goes to both halves' addresses.
    if (CCOLS[k] == 16 && CROWS[k] == 1 && col < 8 && col + len > 8) {
        drv_HD_write_run(k, r, col, data, 8 - col);
        drv_HD_write_run(k, r, 8, data + (8 - col), len - (8 - col));
    } else {
        drv_HD_write_run(k, r, col, data, len);
    }
    check_lost();
}

HOT void drv_HD_defchar(const int ascii, const unsigned char *matrix)
{
    if (Gone)
        return;
    char buffer[8];
    for (int i = 0; i < 8; i++)
        buffer[i] = (char)(matrix[i] & 0x1f);
    out_command((unsigned char)allControllers, (unsigned char)(0x40 | ((ascii & 7) << 3)), T_EXEC);
    out_data((unsigned char)allControllers, buffer, 8, T_WRCG);
    check_lost();
}

int drv_HD_brightness(int level)
{
    if (!(Capabilities & FEAT_BRIGHTNESS))
        return -1;
    if (level < 0)
        level = 0;
    if (level > 3)
        level = 3;
    BrightnessLevel = level;
    if (Gone)
        return level;
    pp_drain();
    // The function set must keep the interface width the bus runs at.
    char cmd = (char)('0' + level);
    drv_HD_command((unsigned char)allControllers, Bits == 4 ? 0x28 : 0x38, T_EXEC);
    drv_HD_data((unsigned char)allControllers, &cmd, 1, T_WRCG);
    check_lost();
    return level;
}

int drv_HD_backlight(int level)
{
    if (!(Capabilities & FEAT_BACKLIGHT))
        return -1;
    if (level < 0)
        level = 0;
    if (level > 1)
        level = 1;
    BacklightLevel = level;
    if ((Bus == BUS_PP || Bus == BUS_EXT) && Gone) {
        return level;
    } else if (Bus == BUS_EXT) {
        ExtBus->backlight(level);
    } else if (Bus == BUS_PP) {
        pp_drain();
        drv_generic_parport_control(SIGNAL_BACKLIGHT, level ? SIGNAL_BACKLIGHT : 0);
    } else if (SIGNAL_BACKLIGHT) {
        // Every later byte carries the new state; this one shows it at once, enable low.
        BacklightOn = level;
        if (!Gone) {
            drv_HD_I2C_flush();
            drv_generic_i2c_byte(level ? SIGNAL_BACKLIGHT : 0);
            I2cLast = level ? SIGNAL_BACKLIGHT : 0;
        }
    }
    check_lost();
    return level;
}

static void plugin_backlight(RESULT *result, RESULT *arg1)
{
    double value = drv_HD_backlight(to_int(R2N(arg1)));
    SetResult(&result, R_NUMBER, &value);
}

static void plugin_brightness(RESULT *result, RESULT *arg1)
{
    double value = drv_HD_brightness(to_int(R2N(arg1)));
    SetResult(&result, R_NUMBER, &value);
}

void drv_HD_LCM162_timer(void *)
{
    static unsigned char data = 0;
    if (Gone)
        return;
    unsigned char newdata = drv_generic_parport_status() & (0x08 | 0x20 | 0x40);
    if (newdata == data)
        return;
    data = newdata;
    int key = ((data & 0x20) ? 2 : 0) + ((data & 0x08) ? 1 : 0);
    int press = (data & 0x40) ? 1 : 0;
    message(2, "drv_HD44780: key %d press %d", key, press);
}

// Display on, entry mode, the HD66712's 4-line mode, clear and home; a refresh
// keeps what the display shows (no display off, no clear) and writes it over.
static void drv_HD_setup(const int refresh = 0)
{
    if (!refresh)
        drv_HD_command((unsigned char)allControllers, 0x08, T_EXEC);
    drv_HD_command((unsigned char)allControllers, 0x0c, T_ONOFF);
    drv_HD_command((unsigned char)allControllers, 0x06, T_EXEC);
    if ((Capabilities & FEAT_HD66712) && DROWS > 2) {
        drv_HD_command((unsigned char)allControllers, Bits == 8 ? 0x3c : 0x2c, T_EXEC);
        drv_HD_command((unsigned char)allControllers, 0x09, T_EXEC);
        drv_HD_command((unsigned char)allControllers, Bits == 8 ? 0x38 : 0x28, T_EXEC);
    }
    if (refresh)
        return;
    drv_HD_command((unsigned char)allControllers, 0x01, T_CLEAR);
    drv_HD_command((unsigned char)allControllers, 0x03, T_HOME);
}

HOT static int port_lost()
{
    if (Bus == BUS_EXT)
        return ExtBus->lost();
    return Bus == BUS_PP ? drv_generic_parport_lost() : drv_generic_i2c_lost();
}

static int port_reopen()
{
    if (Bus == BUS_EXT)
        return ExtBus->reopen();
    return Bus == BUS_PP ? drv_generic_parport_reopen() : drv_generic_i2c_reopen();
}

// The controllers' reset and set-up, then everything the display showed: for a display
// that came back (the port's rest state and power too), or as a refresh (no clear).
static void drv_HD_restore(const int refresh)
{
    // a display that came back has forgotten what was on its way; a refresh sends it first
    if (refresh)
        pp_drain();
    else
        pp_reset_queue();
    int busy = UseBusy;
    if (Bus == BUS_PP && !refresh)
        drv_HD_PP_reset();
    else if (Bus == BUS_PP)
        drv_HD_PP_init();
    else if (Bus == BUS_EXT)
        ExtBus->reset();
    else
        drv_HD_I2C_reset();
    UseBusy = busy;
    drv_HD_setup(refresh);
    if (BacklightLevel >= 0)
        drv_HD_backlight(BacklightLevel);
    if (BrightnessLevel >= 0)
        drv_HD_brightness(BrightnessLevel);
    if (GPOS > 0)
        drv_HD_GPO_latch();
    drv_generic_text_redraw();
}

// A display that was away has forgotten everything: start it as at start-up, then restore what it showed.
static void drv_HD_restore_lost()
{
    drv_HD_restore(0);
}

// The periodic mend: the controllers' reset and set-up without a clear, then every
// glyph and character sent again at once, so nothing blanks in between.
static void drv_HD_refresh(void *)
{
    if (Gone || !Running)
        return;
    drv_HD_restore(1);
    check_lost();
}

// Called after every transfer: notices the moment the display goes away, once.
static void check_lost()
{
    drv_generic_lost_check(&Lost);
}

static int parse_size(const char *s, int *cols, int *rows)
{
    return (s && sscanf(s, "%dx%d", cols, rows) == 2 && *cols >= 1 && *rows >= 1) ? 0 : -1;
}

static int drv_HD_start(const char *section)
{
    char *s = cfg_get(section, "Model", "generic");
    if (s == nullptr || *s == '\0') {
        message(0, "%s: empty '%s.Model' entry from %s", Name, section, cfg_source());
        free(s);
        return -1;
    }
    int i;
    for (i = 0; Models[i].type != 0xff; i++)
        if (strcasecmp(Models[i].name, s) == 0)
            break;
    if (Models[i].type == 0xff) {
        message(0, "%s: %s.Model '%s' is unknown from %s", Name, section, s, cfg_source());
        free(s);
        return -1;
    }
    free(s);
    Model = i;
    Capabilities = Models[Model].capabilities;
    message(1, "%s: using model '%s'", Name, Models[Model].name);

    s = cfg_get(section, "Bus", "parport");
    if (s == nullptr || *s == '\0') {
        message(0, "%s: empty '%s.Bus' entry from %s", Name, section, cfg_source());
        free(s);
        return -1;
    }
    if (strcasecmp(s, "parport") == 0) {
        message(1, "%s: using parallel port", Name);
        Bus = BUS_PP;
        drv_HD_load = drv_HD_PP_load;
        drv_HD_command = drv_HD_PP_command;
        drv_HD_data = drv_HD_PP_data;
        drv_HD_stop = drv_HD_PP_stop;
    } else if (strcasecmp(s, "i2c") == 0) {
        message(1, "%s: using I2C bus", Name);
        Bus = BUS_I2C;
        drv_HD_load = drv_HD_I2C_load;
        drv_HD_command = drv_HD_I2C_command;
        drv_HD_data = drv_HD_I2C_data;
        drv_HD_stop = drv_HD_I2C_stop;
    } else {
        ExtBus = nullptr;
        for (const HD_BUS *b : Buses)
            if (strcasecmp(s, b->name) == 0)
                ExtBus = b;
        if (ExtBus == nullptr) {
            message(0, "%s: bad %s.Bus '%s' from %s, should be 'parport', 'i2c' or 'gpio'", Name, section, s,
                    cfg_source());
            free(s);
            return -1;
        }
        message(1, "%s: using %s", Name, ExtBus->title);
        Bus = BUS_EXT;
        drv_HD_load = drv_HD_EXT_load;
        drv_HD_command = ExtBus->command;
        drv_HD_data = ExtBus->data;
        drv_HD_stop = ExtBus->stop;
    }
    if (Bus == BUS_EXT ? (Capabilities & ExtBus->refused) != 0 : (Capabilities & Bus) == 0) {
        message(0, "%s: Model '%s' cannot be used on the %s bus!", Name, Models[Model].name, s);
        free(s);
        return -1;
    }
    free(s);

    if (cfg_number(section, "Controllers", 1, 1, 4, &numControllers) < 0)
        return -1;
    message(1, "%s: using %d Controller(s)", Name, numControllers);
    currController = 1;
    allControllers = (1 << numControllers) - 1;
    DROWS = 0;
    DCOLS = 0;

    int defined = 0, missing = 0;
    for (i = 0; i < 4; i++)
        CROWS[i] = CCOLS[i] = 0;
    for (i = 1; i <= numControllers; i++) {
        char key[16];
        snprintf(key, sizeof(key), "Size%d", i);
        s = cfg_get(section, key, nullptr);
        if (s == nullptr || *s == '\0') {
            missing++;
            free(s);
            continue;
        }
        int cols, rows;
        if (parse_size(s, &cols, &rows) != 0) {
            message(0, "%s: bad %s.%s '%s' from %s", Name, section, key, s, cfg_source());
            free(s);
            return -1;
        }
        free(s);
        CROWS[i - 1] = rows;
        CCOLS[i - 1] = cols;
        message(1, "%s: Controller %d: %dx%d", Name, i, cols, rows);
        if (cols > DCOLS)
            DCOLS = cols;
        DROWS += rows;
        defined++;
    }
    if (defined && missing) {
        message(0, "%s: bad %s.Size* definition in %s:", Name, section, cfg_source());
        message(0, "%s: either you specify the size for *all* controllers or for none.", Name);
        return -1;
    }

    s = cfg_get(section, "Size", nullptr);
    if (s != nullptr && *s != '\0') {
        int cols, rows;
        if (parse_size(s, &cols, &rows) != 0) {
            message(0, "%s: bad %s.Size '%s' from %s", Name, section, s, cfg_source());
            free(s);
            return -1;
        }
        if (DROWS == 0 && DCOLS == 0) {
            for (i = 0; i < numControllers; i++) {
                CCOLS[i] = cols;
                CROWS[i] = rows / numControllers;
                DROWS += CROWS[i];
            }
            DCOLS = cols;
        }
        if (rows != DROWS || cols != DCOLS) {
            message(0, "%s: bad %s.Size definition in %s:", Name, section, cfg_source());
            message(0, "%s: Size %dx%d should be %dx%d", Name, cols, rows, DCOLS, DROWS);
            free(s);
            return -1;
        }
    }
    free(s);

    int gpos;
    if (cfg_number(section, "GPOs", 0, 0, 8, &gpos) < 0)
        return -1;
    GPOS = 0;
    if (gpos > 0) {
        if (!(Capabilities & FEAT_GPO)) {
            message(0, "%s: Model '%s' does not support GPO's!", Name, Models[Model].name);
        } else if (Bus == BUS_I2C) {
            // The GPO latch hangs on the parallel port, which this bus does not open.
            message(0, "%s: GPO's are not supported on the I2C bus!", Name);
        } else if (Bus == BUS_EXT) {
            message(0, "%s: GPO's are not supported on the %s bus!", Name, ExtBus->name);
        } else {
            GPOS = gpos;
            message(1, "%s: using %d GPO's", Name, GPOS);
        }
    }

    if (drv_HD_load(section) < 0) {
        message(0, "%s: start display failed!", Name);
        return -1;
    }

    drv_HD_setup();

    int value;
    if ((Capabilities & FEAT_BACKLIGHT) && cfg_number(section, "Backlight", 0, 0, 1, &value) > 0) {
        message(1, "%s: backlight %s", Name, value ? "enabled" : "disabled");
        drv_HD_backlight(value);
    }
    if ((Capabilities & FEAT_BRIGHTNESS) && cfg_number(section, "Brightness", 0, 0, 3, &value) > 0) {
        message(1, "%s: brightness level %d", Name, value);
        drv_HD_brightness(value);
    }

    if (Capabilities & FEAT_LCM162)
        timer_add(drv_HD_LCM162_timer, nullptr, 10, 0);

    // out of range is reported by the store and bounded; the start goes on
    Refresh = 0;
    cfg_number(section, "Refresh", 0, 0, 86400, &Refresh);
    if (Refresh > 0) {
        message(1, "%s: refreshing the display every %d seconds", Name, Refresh);
        timer_add(drv_HD_refresh, nullptr, Refresh * 1000, 0);
    }
    return 0;
}

int drv_HD_list()
{
    for (int i = 0; Models[i].type != 0xff; i++)
        printf("%s ", Models[i].name);
    return 0;
}

int drv_HD_init(const char *section, const int quiet)
{
    message(1, "%s: %s", Name, "$Rev: 773 $");

    Gone = Running = 0;
    BacklightLevel = BrightnessLevel = -1;
    drv_generic_gpio_real_set = drv_HD_GPO;

    int ret = drv_HD_start(section);
    if (ret != 0)
        return ret;
    // the controllers' 5x8 cells and 8 CGRAM characters; a cursor move costs one command
    TEXT_DISPLAY display = {Name, DROWS, DCOLS, 5, 8, 8, 0, 1, 0, CHARMAP_NONE, drv_HD_write, drv_HD_defchar};
    if ((ret = drv_generic_text_charmap(section, Name, &display.charmap)) != 0)
        return ret;
    if ((ret = drv_generic_text_start(section, &display)) != 0)
        return ret;
    if (!quiet) {
        char buffer[40];
        snprintf(buffer, sizeof(buffer), "%s %dx%d", Name, DCOLS, DROWS);
        if (drv_generic_text_greet(buffer, nullptr)) {
            pause_seconds(3);
            drv_HD_command((unsigned char)allControllers, 0x01, T_CLEAR);
        }
    }
    if ((ret = drv_generic_text_icon_init()) != 0)
        return ret;
    if ((ret = drv_generic_text_bar_init(0)) != 0)
        return ret;

    int asc255bug = 0;
    cfg_number(section, "asc255bug", 0, 0, 1, &asc255bug);
    drv_generic_text_bar_add_segment(0, 0, (DIRECTION)255, 32);
    if (asc255bug == 0)
        drv_generic_text_bar_add_segment(255, 255, (DIRECTION)255, 255);

    if ((ret = drv_generic_gpio_init(section, Name)) != 0)
        return ret;

    wc_text = Widget_Text;
    wc_text.draw = drv_generic_text_draw;
    wc_icon = Widget_Icon;
    wc_icon.draw = drv_generic_text_icon_draw;
    wc_bar = Widget_Bar;
    wc_bar.draw = drv_generic_text_bar_draw;
    if (widget_register(&wc_text) < 0 || widget_register(&wc_icon) < 0 || widget_register(&wc_bar) < 0)
        return -1;

    if ((Capabilities & FEAT_BACKLIGHT) && AddFunction("LCD::backlight", plugin_backlight) < 0)
        return -1;
    if ((Capabilities & FEAT_BRIGHTNESS) && AddFunction("LCD::brightness", plugin_brightness) < 0)
        return -1;
    pp_reset_queue();
    if (Bus == BUS_PP) {
        // room for a whole screen and its glyphs, so that no pass grows it
        PpQueue.reserve(PP_QUEUE_RESERVE);
        pump_set(pp_pump, pp_drain);
    }
    Running = 1;
    return 0;
}

int drv_HD_quit(const int quiet)
{
    message(1, "%s: shutting down display.", Name);
    Running = 0;
    drv_generic_text_quit();
    drv_generic_gpio_quit();
    pp_drain();
    pump_set(nullptr, nullptr);
    if (!Gone)
        drv_HD_command((unsigned char)allControllers, 0x01, T_CLEAR);
    if (!quiet)
        drv_generic_text_greet("goodbye!", nullptr);
    drv_HD_stop();
    return 0;
}

DRIVER drv_HD44780 = {
    "HD44780",
    drv_HD_list,
    drv_HD_init,
    drv_HD_quit,
};
