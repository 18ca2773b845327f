/*
 * Turns instructions and characters into levels and enable pulses on GPIO lines, and offers that
 * to the display driver as one HD_BUS record. Load has to run first: it fills the line masks, the
 * width and the timings that every other function here reads from static variables. A byte goes
 * out as one strobe on 8 data lines or as two on 4. With UseBusy set, the busy flag is polled
 * before each byte; otherwise a fixed wait follows it. Twenty poll timeouts in a row switch the
 * bus over to fixed waits.
 */
#include "drivers/drv_HD44780_gpio.h"
#include "core/hot.h"

#include <stdint.h>
#include <sys/time.h>

#include "config/cfg.h"
#include "core/clock.h"
#include "core/debug.h"
#include "drivers/drv_generic_gpiochip.h"
#include "drivers/udelay.h"

// The LCM-162's fixed wiring and keypad belong to the parallel port.
#define FEAT_LCM162 (1 << 7)

static const char *Name = "HD44780";
static int Bits;
static int allControllers;
// Each SIGNAL_ value is a bit mask for the gpiochip calls; 0 means the signal is tied to GND, so
// setting it touches no line.
static uint32_t SIGNAL_RS, SIGNAL_RW, SIGNAL_BACKLIGHT;
// Entry k belongs to bit k of a controller mask: controller 4 is pulsed through entry 2.
static uint32_t SIGNAL_ENABLE[4];
static uint32_t SIGNAL_D[8];  // line of display data line Dn
static uint32_t DATA;         // all data lines in use
static int UseBusy;
// Timeouts in a row; a poll that ends without one starts the count again.
static int BusyFailures;

// Bus timings in ns, waits in us.
static int T_CY, T_PW, T_AS, T_AH;
static int T_INIT1, T_INIT2, T_EXEC;

// Differences of configured timings may come out negative: with CY 500, AS 140 and PW 450 the rest
// of the cycle is -90. Cast to unsigned, that would be an enormous wait, so it becomes 0.
static void wait_ns(int ns)
{
    ndelay(ns > 0 ? (unsigned long)ns : 0);
}

// Several bits may be set, and then one pulse reaches all those controllers together, as the reset
// does with allControllers.
HOT static uint32_t enable_mask(const int controller)
{
    uint32_t e = 0;
    for (int k = 0; k < 4; k++)
        if (controller & (1 << k))
            e |= SIGNAL_ENABLE[k];
    return e;
}

// Levels of the data lines for a byte (8 bits) or for the low half-byte of value (4 bits, on D4-D7).
static uint32_t data_levels(const unsigned char value)
{
    uint32_t out = 0;
    // At 4 bits the index is shifted by 4, so bit 0 lands on D4: the value 0x02 raises D5 only. At
    // 8 bits there is no shift.
    for (int n = 0; n < Bits; n++)
        if (value & (1 << n))
            out |= SIGNAL_D[n + 8 - Bits];
    return out;
}

// One enable pulse with RS, RW low and the data lines set first; each edge is one call.
HOT static void drv_HD_GPIO_strobe(const unsigned char controller, const uint32_t levels)
{
    uint32_t enable = enable_mask(controller);
    // The mask names RS, RW and all data lines, so lines missing from levels go low and nothing
    // stays over from the previous byte. RW is never in levels, which makes this a write.
    drv_generic_gpiochip_set(SIGNAL_RS | SIGNAL_RW | DATA, levels);
    wait_ns(T_AS);
    drv_generic_gpiochip_set(enable, enable);
    wait_ns(T_PW);
    drv_generic_gpiochip_set(enable, 0);
    // hold after the falling edge, and the rest of the enable cycle before the next one
    wait_ns(T_CY - T_AS - T_PW);
}

HOT static void drv_HD_GPIO_byte(const unsigned char controller, const unsigned char value, const uint32_t RS)
{
    if (Bits == 8) {
        drv_HD_GPIO_strobe(controller, RS | data_levels(value));
    } else {
        // The high half goes first: 0x28 is sent as 0x2, then 0x8. Both strobes must follow each
        // other, or the controller pairs the wrong halves from then on.
        drv_HD_GPIO_strobe(controller, RS | data_levels((unsigned char)(value >> 4)));
        drv_HD_GPIO_strobe(controller, RS | data_levels((unsigned char)(value & 0x0f)));
    }
}

// One read of the busy flag: a pulse per half-byte, the flag sampled while enable is high.
static int drv_HD_GPIO_read_busy(const uint32_t enable)
{
    drv_generic_gpiochip_set(enable, enable);
    wait_ns(T_PW);
    int busy = drv_generic_gpiochip_get(SIGNAL_D[7]) != 0;
    drv_generic_gpiochip_set(enable, 0);
    wait_ns(T_CY - T_PW);
    // On a 4-bit bus the controller hands out its status in two halves. The flag was in the first;
    // the second is clocked out unread, as otherwise the next write would be taken for the missing
    // half.
    if (Bits == 4) {
        drv_generic_gpiochip_set(enable, enable);
        wait_ns(T_PW);
        drv_generic_gpiochip_set(enable, 0);
        wait_ns(T_CY - T_PW);
    }
    return busy;
}

// Waits until every controller in the mask is ready, one after the other: they share the data
// lines, so only one may drive them at a time.
static void drv_HD_GPIO_busy(const int controller)
{
    static const unsigned char bits[] = {8, 4, 2, 1};
    for (unsigned char c : bits) {
        if (!(controller & c))
            continue;
        uint32_t enable = enable_mask(c);
        // The data lines become inputs before RW goes high, so that the chip and the controller
        // never drive the same line against each other.
        drv_generic_gpiochip_inputs(DATA);
        drv_generic_gpiochip_set(SIGNAL_RS | SIGNAL_RW, SIGNAL_RW);
        wait_ns(T_AS);

        int reads = 0, timeout = 0;
        struct timeval end = {0, 0};
        while (drv_HD_GPIO_read_busy(enable) && !drv_generic_gpiochip_lost()) {
            // The first four busy reads cost no clock call, as the flag often clears by then. The
            // fifth starts the 10 ms limit, and it is tested from the sixth on.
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
        // A lost GPIO chip also ends the loop, without counting as a timeout.
        if (!timeout) {
            BusyFailures = 0;
        } else {
            message(0, "%s: timeout waiting for busy flag on controller %x", Name, c);
            if (++BusyFailures > 19) {
                message(0, "%s: too many busy flag failures, turning off busy flag checking.", Name);
                UseBusy = 0;
            }
        }
        // The reverse order of the start: RW goes low and the controller gets T_AH to release the
        // lines before they are outputs again.
        drv_generic_gpiochip_set(SIGNAL_RW, 0);
        wait_ns(T_AH);
        drv_generic_gpiochip_inputs(0);
    }
}

// UseBusy is tested twice on purpose. If the poll has just given up and cleared it, the second
// test already sees that, and this instruction gets its fixed wait. Delay is in microseconds.
HOT static void drv_HD_GPIO_command(const unsigned char controller, const unsigned char cmd, const unsigned long delay)
{
    if (UseBusy)
        drv_HD_GPIO_busy(controller);
    drv_HD_GPIO_byte(controller, cmd, 0);
    if (!UseBusy)
        ndelay(delay * 1000UL);
}

HOT static void drv_HD_GPIO_data(const unsigned char controller, const char *string, const int len,
                                 const unsigned long delay)
{
    for (int i = 0; i < len; i++) {
        if (UseBusy)
            drv_HD_GPIO_busy(controller);
        drv_HD_GPIO_byte(controller, (unsigned char)string[i], SIGNAL_RS);
        if (!UseBusy)
            ndelay(delay * 1000UL);
    }
}

// The datasheet's reset by instruction, never polling (the flag is not valid before it ends).
static void drv_HD_GPIO_reset()
{
    // The setting is put aside so that the commands below use their fixed waits, and is put back
    // at the end.
    int busy = UseBusy;
    UseBusy = 0;
    if (Bits == 8) {
        drv_HD_GPIO_command((unsigned char)allControllers, 0x30, (unsigned long)T_INIT1);
        drv_HD_GPIO_command((unsigned char)allControllers, 0x30, (unsigned long)T_INIT2);
        drv_HD_GPIO_command((unsigned char)allControllers, 0x30, (unsigned long)T_EXEC);
        drv_HD_GPIO_command((unsigned char)allControllers, 0x38, (unsigned long)T_EXEC);
    } else {
        // Single strobes, not bytes: the controller may still be in 8-bit mode, where each pulse
        // is a whole instruction. 0x03 on D4-D7 reads as 0x3x there, and the final 0x02 selects 4
        // bits. Only after that can 0x28 go out in two halves.
        static const unsigned char steps[] = {0x03, 0x03, 0x03, 0x02};
        for (int i = 0; i < 4; i++) {
            drv_HD_GPIO_strobe((unsigned char)allControllers, data_levels(steps[i]));
            ndelay((unsigned long)(i % 2 == 0 ? T_INIT1 : T_INIT2) * 1000UL);
        }
        drv_HD_GPIO_command((unsigned char)allControllers, 0x28, (unsigned long)T_EXEC);
    }
    UseBusy = busy;
    BusyFailures = 0;
}

// Looks up the line of one signal and stores its mask. On an error, or when a required signal is
// tied to GND, it returns -1 and leaves the mask as it was.
static int drv_HD_GPIO_wire(const char *signal, const char *deflt, uint32_t *mask, int required)
{
    uint32_t m = drv_generic_gpiochip_wire(signal, deflt);
    if (m == GPIOCHIP_BAD)
        return -1;
    if (m == 0 && required) {
        message(0, "%s: %s must be wired to a GPIO line, not GND", Name, signal);
        return -1;
    }
    *mask = m;
    return 0;
}

// Every signal to its line, then the one request of them all.
static int drv_HD_GPIO_wire_all()
{
    // The usual 40-pin header layout: RS pin 22, E pin 18, D4-D7 pins 16, 11, 13, 15 (D0-D3 pins 29, 31, 32, 33).
    static const char *const data_default[8] = {"GPIO5", "GPIO6", "GPIO12", "GPIO13",
                                                "GPIO23", "GPIO17", "GPIO27", "GPIO22"};
    static const char *const data_name[8] = {"D0", "D1", "D2", "D3", "D4", "D5", "D6", "D7"};
    static const char *const enable_name[4] = {"ENABLE", "ENABLE2", "ENABLE3", "ENABLE4"};
    // Cleared first, because only the lines in use are wired below and an earlier load with 8 bits
    // could have left D0-D3 set.
    for (int n = 0; n < 8; n++)
        SIGNAL_D[n] = 0;
    if (drv_HD_GPIO_wire("RS", "GPIO25", &SIGNAL_RS, 1) != 0 || drv_HD_GPIO_wire("RW", "GND", &SIGNAL_RW, 0) != 0)
        return -1;
    for (int k = 0; k < 4; k++)
        if (drv_HD_GPIO_wire(enable_name[k], k == 0 ? "GPIO24" : "GND", &SIGNAL_ENABLE[k], k == 0) != 0)
            return -1;
    if (drv_HD_GPIO_wire("BACKLIGHT", "GND", &SIGNAL_BACKLIGHT, 0) != 0)
        return -1;
    DATA = 0;
    // With 4 bits this starts at D4, so D0-D3 are not looked up and stay out of DATA.
    for (int n = 8 - Bits; n < 8; n++) {
        if (drv_HD_GPIO_wire(data_name[n], data_default[n], &SIGNAL_D[n], 1) != 0)
            return -1;
        DATA |= SIGNAL_D[n];
    }
    return drv_generic_gpiochip_request();
}

static int drv_HD_GPIO_load(const char *section, const char *driver, int controllers, HD_BUS_INFO *info)
{
    Name = driver;
    allControllers = controllers;
    if (cfg_number(section, "Bits", 4, 4, 8, &Bits) < 0)
        return -1;
    // The range check above lets 5, 6 and 7 through, so they are refused here.
    if (Bits != 4 && Bits != 8) {
        message(0, "%s: bad %s.Bits '%d' from %s, should be '4' or '8'", Name, section, Bits, cfg_source());
        return -1;
    }
    message(1, "%s: using %d bit mode", Name, Bits);

    if (drv_generic_gpiochip_open(section, Name) != 0) {
        message(0, "%s: could not initialize GPIO chip!", Name);
        return -1;
    }

    // a failed start keeps no line and no descriptor
    if (drv_HD_GPIO_wire_all() != 0) {
        drv_generic_gpiochip_close();
        return -1;
    }

    // Read before the reset below, which already depends on these timings.
    T_CY = (int)timing(Name, section, "CY", 1000, "ns");
    T_PW = (int)timing(Name, section, "PW", 450, "ns");
    T_AS = (int)timing(Name, section, "AS", 140, "ns");
    T_AH = (int)timing(Name, section, "AH", 20, "ns");
    T_INIT1 = (int)timing(Name, section, "INIT1", 4100, "us");
    T_INIT2 = (int)timing(Name, section, "INIT2", 100, "us");
    T_EXEC = (int)timing(Name, section, "EXEC", 80, "us");
    info->T_EXEC = T_EXEC;
    info->T_WRCG = (int)timing(Name, section, "WRCG", 120, "us");
    info->T_CLEAR = (int)timing(Name, section, "CLEAR", 2250, "us");
    info->T_HOME = (int)timing(Name, section, "HOME", 2250, "us");
    info->T_ONOFF = (int)timing(Name, section, "ONOFF", 2250, "us");
    info->bits = Bits;
    info->backlight = SIGNAL_BACKLIGHT != 0;

    int busy = 0;
    cfg_number(section, "UseBusy", 0, 0, 1, &busy);
    // Without a line on RW the controller cannot be switched to reading, so the fixed waits are
    // used instead.
    if (busy == 1 && SIGNAL_RW == 0) {
        message(0, "%s: busy-flag checking is impossible with RW wired to GND!", Name);
        busy = 0;
    }

    // The lines have just gone low: a stray transfer may have been clocked in; let it end.
    ndelay((unsigned long)T_INIT1 * 1000UL);
    UseBusy = 0;
    drv_HD_GPIO_reset();
    // Polling begins only now, with the controllers in a known width.
    UseBusy = busy;
    message(1, "%s: %susing busy-flag checking", Name, UseBusy ? "" : "not ");
    return 0;
}

static void drv_HD_GPIO_stop()
{
    // All lines go low while the chip is still open; after the close they can no longer be set.
    drv_generic_gpiochip_set(0xffffffffu, 0);
    drv_generic_gpiochip_close();
}

static void drv_HD_GPIO_backlight(const int level)
{
    drv_generic_gpiochip_set(SIGNAL_BACKLIGHT, level ? SIGNAL_BACKLIGHT : 0);
}

// The entries are positional and must keep the order of the fields in HD_BUS. The last two go
// straight to the gpiochip layer.
const HD_BUS drv_HD_bus_gpio = {
    "gpio",
    "GPIO lines",
    FEAT_LCM162,
    drv_HD_GPIO_load,
    drv_HD_GPIO_command,
    drv_HD_GPIO_data,
    drv_HD_GPIO_stop,
    drv_HD_GPIO_reset,
    drv_HD_GPIO_backlight,
    drv_generic_gpiochip_lost,
    drv_generic_gpiochip_reopen,
};
