/*
 * Drives a PC parallel port either through a ppdev device or by raw port I/O; a non-null PPdev
 * marks the first mode, and the register functions branch on it. Open picks the mode from the Port
 * setting, and the wire functions turn settings into register bit masks for the driver to use in
 * its calls. Control levels are given as pin levels and converted to register bits here. In ppdev
 * mode an error that means the device has gone is kept in Lost and stops register access until
 * reopen; raw mode has no such state.
 */
#include "drivers/drv_generic_parport.h"
#include "core/hot.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/ppdev.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/ioctl.h>

#include <string>

#include "config/cfg.h"
#include "core/debug.h"
#include "drivers/port.h"
#include "drivers/udelay.h"

// STROBE, AUTOFD and SLCTIN are inverted by the port hardware.
#define CTRL_INVERTED 0x0b
// Turns the data lines round to inputs. It shares the control register with the four control
// lines, so raw writes must carry it along in ctr.
#define CTRL_DIR_INPUT 0x20

static const char *Section = "";
static const char *Driver = "";
// Owned here: it takes over the string from cfg_get and is freed by close or by the next open.
static char *PPdev = nullptr;
static int PPfd = -1;
// Base address in raw mode: data is at Port, status at Port + 1 and control at Port + 2. It is 0
// in ppdev mode.
static unsigned short Port = 0;
// Copy of the control register for raw mode, where changing one line means writing the whole byte.
// The start value 0x0c has the INIT and SLCTIN bits set.
static unsigned char ctr = 0x0c;
static const PORT_BACKEND *io = &port_system;
static int Lost = 0;

// Every register access of ppdev mode: once the device has gone, none reaches it again.
HOT static int pp_ioctl(unsigned long request, void *arg)
{
    if (Lost) {
        errno = Lost;
        return -1;
    }
    int r = io->ioctl(PPfd, request, arg);
    if (r < 0 && port_gone(errno))
        Lost = errno;
    return r;
}

// Changes only the register bits in mask. The bits argument is in register polarity and must lie
// inside mask, since a stray bit would flip another line.
HOT static void write_ctrl(unsigned char mask, unsigned char bits)
{
    if (PPdev) {
        struct ppdev_frob_struct frob;
        frob.mask = mask;
        frob.val = bits;
        pp_ioctl(PPFCONTROL, &frob);
    } else {
        // Clears the masked bits and then puts in the new ones: with ctr 0x0c, mask 0x04 and bits
        // 0 the result is 0x08, and SLCTIN keeps its state.
        ctr = (unsigned char)((ctr & ~mask) ^ bits);
        io->outb(ctr, (unsigned short)(Port + 2));
    }
}

static char *wire_value(const char *signal, const char *deflt)
{
    std::string key = std::string("Wire.") + signal;
    return cfg_get(Section, key.c_str(), deflt);
}

// Gives the register bit of a control line by name, ignoring case. GND gives 0, which the control
// calls treat as nothing to do, and 0xff marks an unknown name, including an empty one.
static unsigned char ctrl_mask(const char *signal, const char *s)
{
    if (strcasecmp(s, "STROBE") == 0) {
        message(1, "%s: wiring: DISPLAY:%-9s - PARPORT:STROBE (Pin  1)", Driver, signal);
        return 0x01;
    }
    if (strcasecmp(s, "AUTOFD") == 0) {
        message(1, "%s: wiring: DISPLAY:%-9s - PARPORT:AUTOFD (Pin 14)", Driver, signal);
        return 0x02;
    }
    if (strcasecmp(s, "INIT") == 0) {
        message(1, "%s: wiring: DISPLAY:%-9s - PARPORT:INIT   (Pin 16)", Driver, signal);
        return 0x04;
    }
    if (strcasecmp(s, "SLCTIN") == 0) {
        message(1, "%s: wiring: DISPLAY:%-9s - PARPORT:SLCTIN (Pin 17)", Driver, signal);
        return 0x08;
    }
    // For control lines SELECT is an old name for SLCTIN, an output on pin 17. As a status line
    // the same word means the input on pin 13.
    if (strcasecmp(s, "SELECT") == 0) {
        message(0, "%s: SELECT is deprecated. Please use SLCTIN instead!", Driver);
        message(1, "%s: wiring: DISPLAY:%-9s - PARPORT:SLCTIN (Pin 17)", Driver, signal);
        return 0x08;
    }
    if (strcasecmp(s, "GND") == 0) {
        message(1, "%s: wiring: DISPLAY:%-9s - PARPORT:GND", Driver, signal);
        return 0;
    }
    message(0, "%s: unknown signal <%s> for control line <%s>", Driver, s, signal);
    message(0, "%s: should be STROBE, AUTOFD, INIT, SLCTIN or GND", Driver);
    return 0xff;
}

int drv_generic_parport_open(const char *section, const char *driver)
{
    Section = section;
    Driver = driver;
    // Drops the path kept from an earlier open. PPdev has to be null here, because a raw port
    // never sets it and it decides the mode.
    free(PPdev);
    PPdev = nullptr;
    PPfd = -1;
    Lost = 0;
    ctr = 0x0c;
    udelay_init();

    char *s = cfg_get(Section, "Port", nullptr);
    if (s == nullptr || *s == '\0') {
        message(0, "%s: no '%s.Port' entry from %s", Driver, Section, cfg_source());
        free(s);
        return -1;
    }

    char *end;
    errno = 0;
    // Base 0 accepts both decimal and 0x notation, so "0x378" gives a raw port. "/dev/parport0"
    // has no number at its start, gives 0 and is taken as a device path.
    long l = strtol(s, &end, 0);
    Port = (unsigned short)(l & 0xffff);

    if (Port != 0 && *end == '\0') {
        free(s);
        io = port_backend(nullptr);
        message(0, "using raw port 0x%x (deprecated!)", Port);
        message(0, "You *really* should change your setup and use ppdev!");
        // ioperm can grant only ports up to 0x3ff and three registers are needed: for 0x378 these
        // are 0x378 to 0x37a. Higher bases need iopl, which opens the whole port range to the
        // process.
        if (Port <= 0x3fc) {
            if (io->ioperm(Port, 3, 1) != 0) {
                message(0, "%s: ioperm(0x%x) failed: %s", Driver, Port, strerror(errno));
                return -1;
            }
        } else {
            if (io->iopl(3) != 0) {
                message(0, "%s: iopl(1) failed: %s", Driver, strerror(errno));
                return -1;
            }
        }
        return 0;
    }

    // The string now belongs to PPdev and must not be freed here, unlike in the raw branch above.
    PPdev = s;
    Port = 0;
    io = port_backend(PPdev);
    message(1, "%s: using ppdev %s", Driver, PPdev);
    PPfd = io->open(PPdev, O_RDWR);
    if (PPfd == -1) {
        message(0, "%s: open(%s) failed: %s", Driver, PPdev, strerror(errno));
        return -1;
    }
    // ppdev refuses register access until the port has been claimed, so this must come before any
    // other call on the descriptor.
    if (io->ioctl(PPfd, PPCLAIM, nullptr) != 0) {
        int err = errno;
        message(0, "%s: ioctl(%s, PPCLAIM) failed: %d %s", Driver, PPdev, err, strerror(err));
        if (err == EBUSY && port_holder > 0)
            message(0, "%s: display %s is in use by process %d: stop that one first, or give this one another display",
                    Driver, PPdev, port_holder);
        // An unclaimed port is of no use to anyone: do not keep it open.
        io->close(PPfd);
        PPfd = -1;
        return -1;
    }
    return 0;
}

int drv_generic_parport_close()
{
    if (PPdev) {
        message(2, "drv_generic_parport: closing ppdev %s", PPdev);
        // a port that is gone has nothing to release (or, after a failed reopen, nothing open)
        // nor one that went while we were stopping (a simulator that quit first)
        if (!Lost && io->ioctl(PPfd, PPRELEASE, nullptr) != 0 && errno != ENODEV)
            message(0, "%s: ioctl(%s, PPRELEASE) failed: %s", Driver, PPdev, strerror(errno));
        if (PPfd >= 0 && io->close(PPfd) != 0) {
            message(0, "%s: close(%s) failed: %s", Driver, PPdev, strerror(errno));
            return -1;
        }
        PPfd = -1;
        free(PPdev);
        PPdev = nullptr;
        return 0;
    }
    // Returns the permission by the same address test as open, so that ioperm is undone with
    // ioperm and iopl with iopl.
    message(2, "drv_generic_parport: closing raw port 0x%x", Port);
    if (Port <= 0x3fc) {
        if (io->ioperm(Port, 3, 0) != 0) {
            message(0, "%s: ioperm(0x%x) failed: %s", Driver, Port, strerror(errno));
            return -1;
        }
    } else {
        if (io->iopl(0) != 0) {
            message(0, "%s: iopl(0) failed: %s", Driver, strerror(errno));
            return -1;
        }
    }
    return 0;
}

HOT int drv_generic_parport_lost()
{
    return Lost;
}

// Opens and claims the device again from the stored path. Lost is cleared only after the claim, so
// a failed attempt keeps register access blocked. Control lines, data and direction are not
// written again here; that is left to the caller.
int drv_generic_parport_reopen()
{
    if (PPdev == nullptr)
        return 0;  // raw port I/O cannot go away
    if (PPfd >= 0)
        io->close(PPfd);
    PPfd = -1;
    io = port_backend(PPdev);
    int fd = io->open(PPdev, O_RDWR);
    if (fd < 0)
        return -1;
    if (io->ioctl(fd, PPCLAIM, nullptr) != 0) {
        // Keeps the reason for the failed claim, which closing the descriptor could overwrite.
        int err = errno;
        io->close(fd);
        errno = err;
        return -1;
    }
    PPfd = fd;
    Lost = 0;
    return 0;
}

// A missing value is passed on as an empty string, which ctrl_mask reports as unknown and answers
// with 0xff.
unsigned char drv_generic_parport_wire_ctrl(const char *signal, const char *deflt)
{
    char *s = wire_value(signal, deflt);
    unsigned char mask = ctrl_mask(signal, s ? s : "");
    free(s);
    return mask;
}

// For a signal that cannot be moved to another line. The setting is read with an empty default, so
// an unset one stays quiet, a different one is logged as ignored, and the mask comes from fixed
// either way.
unsigned char drv_generic_parport_hardwire_ctrl(const char *signal, const char *fixed)
{
    char *s = wire_value(signal, "");
    if (s && *s && strcasecmp(s, fixed) != 0)
        message(0, "%s: ignoring configured signal <%s> for control line <%s>", Driver, s, signal);
    free(s);
    return ctrl_mask(signal, fixed);
}

unsigned char drv_generic_parport_wire_data(const char *signal, const char *deflt)
{
    char *s = wire_value(signal, deflt);
    const char *v = s ? s : "";
    unsigned char mask;
    // Only DB and a digit from 0 to 7 pass: DB3 gives 1 << 3 = 0x08 and is logged as pin 5, since
    // the data lines start at pin 2.
    if (strlen(v) == 3 && strncasecmp(v, "DB", 2) == 0 && v[2] >= '0' && v[2] <= '7') {
        int n = v[2] - '0';
        mask = (unsigned char)(1 << n);
        message(1, "%s: wiring: DISPLAY:%-9s - PARPORT:DB%d (Pin %2d)", Driver, signal, n, n + 2);
    } else if (strcasecmp(v, "GND") == 0) {
        mask = 0;
        message(1, "%s: wiring: DISPLAY:%-9s - PARPORT:GND", Driver, signal);
    } else {
        message(0, "%s: unknown signal <%s> for data line <%s>", Driver, v, signal);
        message(0, "%s: should be DB0..7 or GND", Driver);
        mask = 0xff;
    }
    free(s);
    return mask;
}

// The masks are bit positions in the status register, to be tested against what
// drv_generic_parport_status returns.
unsigned char drv_generic_parport_wire_status(const char *signal, const char *deflt)
{
    static const struct {
        const char *name;
        unsigned char mask;
        const char *line;
    } lines[] = {
        {"ERROR", 0x08, "ERROR    (Pin 15)"},
        {"SELECT", 0x10, "SELECT   (Pin 13)"},
        {"PAPEROUT", 0x20, "PAPEROUT (Pin 12)"},
        {"ACK", 0x40, "ACK      (Pin 10)"},
        {"BUSY", 0x80, "BUSY     (Pin 11)"},
        {"GND", 0, "GND"},
    };
    char *s = wire_value(signal, deflt);
    const char *v = s ? s : "";
    // Doubles as the not-found mark, which works because no table entry has the mask 0xff.
    unsigned char mask = 0xff;
    for (const auto &l : lines) {
        if (strcasecmp(v, l.name) == 0) {
            mask = l.mask;
            message(1, "%s: wiring: DISPLAY:%-9s - PARPORT:%s", Driver, signal, l.line);
            break;
        }
    }
    if (mask == 0xff) {
        message(0, "%s: unknown signal <%s> for status line <%s>", Driver, v, signal);
        message(0, "%s: should be ERROR, SELECT, PAPEROUT, ACK, BUSY or GND", Driver);
    }
    free(s);
    return mask;
}

// Nonzero makes the data lines inputs, 0 makes them outputs. In raw mode the choice is stored in
// ctr, so later control writes keep it.
void drv_generic_parport_direction(const int direction)
{
    if (PPdev) {
        int dir = direction;
        pp_ioctl(PPDATADIR, &dir);
    } else {
        ctr = (unsigned char)(direction ? (ctr | CTRL_DIR_INPUT) : (ctr & ~CTRL_DIR_INPUT));
        io->outb(ctr, (unsigned short)(Port + 2));
    }
}

HOT void drv_generic_parport_control(const unsigned char mask, const unsigned char value)
{
    if (mask == 0)
        return;
    // The value is in pin levels. Raising STROBE and INIT, mask 0x05 and value 0x05, gives 0x05 ^
    // 0x0b = 0x0e, masked to 0x04: the inverted STROBE goes high from a 0 bit, INIT from a 1 bit.
    write_ctrl(mask, (unsigned char)((value ^ CTRL_INVERTED) & mask));
}

// Gives one pulse: the masked lines go to level, stay there for at least delay nanoseconds, then
// go to the opposite level. They end there whatever they were before, so level is the active state
// of the pulse.
HOT void drv_generic_parport_toggle(const unsigned char mask, const int level, const int delay)
{
    if (mask == 0)
        return;
    unsigned char on = level ? 0xff : 0x00;
    // For STROBE with level 1, 0xff ^ 0x0b = 0xf4 leaves bit 0 clear and the pin goes high; the
    // second write sets the bit and the pin goes low.
    write_ctrl(mask, (unsigned char)((on ^ CTRL_INVERTED) & mask));
    ndelay((unsigned long)(delay > 0 ? delay : 0));
    write_ctrl(mask, (unsigned char)((~on ^ CTRL_INVERTED) & mask));
}

HOT void drv_generic_parport_data(const unsigned char value)
{
    if (PPdev) {
        unsigned char v = value;
        pp_ioctl(PPWDATA, &v);
    } else {
        io->outb(value, Port);
    }
}

// To read what the display drives, the data lines must first be turned to inputs with
// drv_generic_parport_direction. If the ppdev call fails the result is 0.
unsigned char drv_generic_parport_read()
{
    if (PPdev) {
        unsigned char v = 0;
        pp_ioctl(PPRDATA, &v);
        return v;
    }
    return io->inb(Port);
}

unsigned char drv_generic_parport_status()
{
    unsigned char v = 0;
    if (PPdev)
        pp_ioctl(PPRSTATUS, &v);
    else
        v = io->inb((unsigned short)(Port + 1));
    // Keeps the five input lines, bits 3 to 7, which are the ones drv_generic_parport_wire_status
    // can assign. The bits are returned as the register holds them, without correcting any
    // polarity.
    return (unsigned char)(v & 0xf8);
}

void drv_generic_parport_debug()
{
    // Raw mode reports the stored copy. In ppdev mode the real register replaces it, and the copy
    // remains only as a fallback if that read fails.
    unsigned char c = ctr;
    if (PPdev)
        pp_ioctl(PPRCONTROL, &c);
    // Shows pin levels, + for high and - for low, so the signs are swapped for the three inverted
    // lines. A register of 0x0c prints +STROBE +AUTOFD +INIT -SLCTIN.
    message(2, "drv_generic_parport: %cSTROBE %cAUTOFD %cINIT %cSLCTIN", (c & 0x01) ? '-' : '+',
            (c & 0x02) ? '-' : '+', (c & 0x04) ? '+' : '-', (c & 0x08) ? '-' : '+');
}
