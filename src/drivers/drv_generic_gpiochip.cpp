/*
 * Drives up to 32 GPIO lines as one set of bits through the Linux GPIO v2 ioctls. Open finds the
 * chip and forgets earlier wiring, a wire call that names a line adds it and hands back its bit,
 * and one request then claims them together; set, get and inputs need that request first. Levels
 * and Inputs mirror what the kernel last accepted, which lets set skip lines that already stand
 * right. An error that means the chip has gone is kept in Lost and blocks further line calls until
 * reopen claims the same lines under the same bits.
 */
#include "drivers/drv_generic_gpiochip.h"
#include "core/hot.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/gpio.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>
#include <vector>

#include "config/cfg.h"
#include "core/debug.h"
#include "drivers/port.h"
#include "drivers/udelay.h"

// The chips a label is looked for among: /dev/gpiochip0 ... /dev/gpiochip63.
#define CHIPS_MAX 64

// One wired signal. Its index in Wired is its bit number and its slot in the line request, so
// entries must not be reordered or removed while callers hold masks.
typedef struct WIRED {
    unsigned offset;
    std::string signal;
} WIRED;

static const char *Section = "";
static const char *Driver = "";
static const PORT_BACKEND *io = &port_system;
static std::string PortName;  // the Port setting: a path or a label
static std::string Chip;      // path of the chip opened
// Both descriptors are -1 when closed; line_fd comes from the line request and carries the levels,
// chip_fd serves only the info queries and the request itself.
static int chip_fd = -1;
static int line_fd = -1;
static unsigned Lines;  // lines of the chip
static std::vector<WIRED> Wired;
static std::vector<std::string> Names;  // line names, read on the first lookup by name
static uint32_t Levels;                 // last level set on each wired line
static uint32_t Inputs;                 // wired lines switched to inputs
// The errno that ended contact with the chip, or 0; line_ioctl sets it, open and a successful
// reopen clear it.
static int Lost;
static unsigned long Calls;

// With 11 lines wired this gives 0x7ff. The full set is a case of its own because shifting a
// 32-bit value by 32 is undefined.
static uint32_t all_lines()
{
    return Wired.size() >= 32 ? 0xffffffffu : (1u << Wired.size()) - 1;
}

// The structure is zeroed first and both strings are terminated afterwards, so label and name can
// be printed or compared even when the ioctl failed.
static int chip_info(const PORT_BACKEND *b, int fd, struct gpiochip_info *info)
{
    memset(info, 0, sizeof *info);
    int r = b->ioctl(fd, GPIO_GET_CHIPINFO_IOCTL, info);
    info->label[sizeof info->label - 1] = '\0';
    info->name[sizeof info->name - 1] = '\0';
    return r;
}

static int line_info(unsigned offset, struct gpio_v2_line_info *li)
{
    memset(li, 0, sizeof *li);
    li->offset = offset;
    int r = io->ioctl(chip_fd, GPIO_V2_GET_LINEINFO_IOCTL, li);
    li->name[sizeof li->name - 1] = '\0';
    li->consumer[sizeof li->consumer - 1] = '\0';
    return r;
}

// The GPIO chips there are, for a message: "/dev/gpiochip0 'pinctrl-bcm2711' (58 lines), ...".
static std::string chip_list()
{
    std::string out;
    const PORT_BACKEND *b = port_backend("/dev/gpiochip0");
    for (int n = 0; n < CHIPS_MAX; n++) {
        char path[32];
        snprintf(path, sizeof path, "/dev/gpiochip%d", n);
        int fd = b->open(path, O_RDWR | O_CLOEXEC);
        // Chip numbers may have gaps and some nodes may not be accessible, so a failed open moves
        // on to the next number instead of ending the search.
        if (fd < 0)
            continue;
        struct gpiochip_info info;
        if (chip_info(b, fd, &info) == 0) {
            char one[96];
            snprintf(one, sizeof one, "%s%s '%s' (%u lines)", out.empty() ? "" : ", ", path, info.label, info.lines);
            out += one;
        }
        b->close(fd);
    }
    return out.empty() ? std::string("none") : out;
}

// Opens the chip a Port names: a path as it stands, else the chip whose label it is.
static int open_chip(int quiet)
{
    struct gpiochip_info info;
    if (PortName[0] == '/') {
        io = port_backend(PortName.c_str());
        int fd = io->open(PortName.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) {
            // The error is copied before any message, because logging and the scan in chip_list
            // make calls of their own that can change errno; it is put back for the caller.
            int err = errno;
            if (!quiet) {
                message(0, "%s: cannot open GPIO chip %s: %s", Driver, PortName.c_str(), strerror(err));
                message(0, "%s: GPIO chips here: %s", Driver, chip_list().c_str());
            }
            errno = err;
            return -1;
        }
        if (chip_info(io, fd, &info) != 0) {
            int err = errno;
            if (!quiet)
                message(0, "%s: %s is not a GPIO chip: %s", Driver, PortName.c_str(), strerror(err));
            io->close(fd);
            errno = err;
            return -1;
        }
        chip_fd = fd;
        Chip = PortName;
    } else {
        io = port_backend("/dev/gpiochip0");
        // The search stops at the first chip whose label matches, ignoring case, so the lowest
        // number wins. It relies on chip_fd being -1 on entry, and it leaves info describing the
        // chip that matched.
        for (int n = 0; n < CHIPS_MAX && chip_fd < 0; n++) {
            char path[32];
            snprintf(path, sizeof path, "/dev/gpiochip%d", n);
            int fd = io->open(path, O_RDWR | O_CLOEXEC);
            if (fd < 0)
                continue;
            if (chip_info(io, fd, &info) == 0 && strcasecmp(info.label, PortName.c_str()) == 0) {
                chip_fd = fd;
                Chip = path;
            } else {
                io->close(fd);
            }
        }
        if (chip_fd < 0) {
            if (!quiet) {
                message(0, "%s: no GPIO chip labelled '%s'", Driver, PortName.c_str());
                message(0, "%s: GPIO chips here: %s", Driver, chip_list().c_str());
            }
            errno = ENODEV;
            return -1;
        }
    }
    // Lines bounds the offsets that wiring accepts and sets how many names a lookup by name reads.
    Lines = info.lines;
    if (!quiet)
        message(1, "%s: using GPIO chip %s '%s' (%u lines)", Driver, Chip.c_str(), info.label, info.lines);
    return 0;
}

// Resets the wiring and counters before reading Port, so masks from an earlier open no longer mean
// anything. No line is claimed yet: the driver wires its signals next and then calls
// drv_generic_gpiochip_request.
int drv_generic_gpiochip_open(const char *section, const char *driver)
{
    udelay_init();
    Section = section;
    Driver = driver;
    Wired.clear();
    Names.clear();
    Levels = Inputs = 0;
    Lost = 0;
    Calls = 0;
    chip_fd = line_fd = -1;

    char *port = cfg_get(Section, "Port", nullptr);
    if (port == nullptr || *port == '\0') {
        message(0, "%s: no '%s.Port' entry from %s", Driver, Section, cfg_source());
        free(port);
        return -1;
    }
    PortName = port;
    free(port);
    return open_chip(0);
}

// Offset of a line named so, or -1; the names are read once per chip.
static long line_by_name(const char *name)
{
    // Open empties Names, so the first lookup after it queries each line once, 58 ioctls on a chip
    // of 58 lines, and later lookups use the stored list.
    if (Names.size() != Lines) {
        Names.assign(Lines, std::string());
        for (unsigned i = 0; i < Lines; i++) {
            struct gpio_v2_line_info li;
            if (line_info(i, &li) == 0)
                Names[i] = li.name;
        }
    }
    // Unnamed lines are passed over, and if two lines share a name the one with the lower offset
    // is taken.
    for (unsigned i = 0; i < Lines; i++)
        if (!Names[i].empty() && strcasecmp(Names[i].c_str(), name) == 0)
            return i;
    return -1;
}

// Offset of a setting: a plain number, a line's name, or GPIO<n> on a chip that names its lines otherwise.
static long parse_line(const char *s)
{
    char *end;
    // A leading digit means an offset and the whole text must be a decimal number: "17" gives 17,
    // while "17x" gives -1 and is not tried as a name.
    if (*s >= '0' && *s <= '9') {
        errno = 0;
        long v = strtol(s, &end, 10);
        return *end == '\0' && errno == 0 ? v : -1;
    }
    long v = line_by_name(s);
    // The chip's own names come first. Only when none matches does "GPIO17" fall back to offset
    // 17; a GPIO prefix without a digit right after it stays unknown.
    if (v >= 0 || strncasecmp(s, "GPIO", 4) != 0 || s[4] < '0' || s[4] > '9')
        return v;
    v = strtol(s + 4, &end, 10);
    return *end == '\0' ? v : -1;
}

// Bits are handed out in call order: the first line wired gets 1, the third gets 4. GND uses up no
// bit, and bad settings leave Wired unchanged, so the driver must compare each result with
// GPIOCHIP_BAD before using it as a mask.
uint32_t drv_generic_gpiochip_wire(const char *signal, const char *deflt)
{
    char key[32];
    snprintf(key, sizeof key, "Wire.%s", signal);
    char *s = cfg_get(Section, key, deflt);
    std::string value = s ? s : "";
    free(s);

    if (strcasecmp(value.c_str(), "GND") == 0) {
        message(1, "%s: wiring: DISPLAY:%-9s - GPIO:GND", Driver, signal);
        // A zero mask selects no line in set, get or inputs, so a grounded signal needs no special
        // case in the driver.
        return 0;
    }
    long offset = value.empty() ? -1 : parse_line(value.c_str());
    if (offset < 0) {
        message(0, "%s: unknown GPIO line <%s> for signal <%s>", Driver, value.c_str(), signal);
        message(0, "%s: should be a line offset, a line name of %s, or GND", Driver, Chip.c_str());
        return GPIOCHIP_BAD;
    }
    if ((unsigned long)offset >= Lines) {
        message(0, "%s: GPIO line %ld for signal <%s> is beyond the %u lines of %s", Driver, offset, signal, Lines,
                Chip.c_str());
        return GPIOCHIP_BAD;
    }
    // One line cannot serve two signals, as each would overwrite the level the other had set.
    for (const WIRED &w : Wired) {
        if (w.offset == (unsigned)offset) {
            message(0, "%s: GPIO line %ld for signal <%s> is already wired to <%s>", Driver, offset, signal,
                    w.signal.c_str());
            return GPIOCHIP_BAD;
        }
    }
    // The bit set is a uint32_t, so a 33rd line would have no bit to stand for it.
    if (Wired.size() >= 32) {
        message(0, "%s: too many GPIO lines wired", Driver);
        return GPIOCHIP_BAD;
    }
    struct gpio_v2_line_info li;
    // The name is only for the log; a failed query shows the line as unnamed and the wiring still
    // counts.
    if (line_info((unsigned)offset, &li) != 0)
        li.name[0] = '\0';
    message(1, "%s: wiring: DISPLAY:%-9s - GPIO:%ld (%s)", Driver, signal, offset, li.name[0] ? li.name : "unnamed");
    Wired.push_back(WIRED{(unsigned)offset, signal});
    return 1u << (Wired.size() - 1);
}

// Names the first wired line another consumer holds; 1 if there was one.
static int report_used()
{
    for (const WIRED &w : Wired) {
        struct gpio_v2_line_info li;
        if (line_info(w.offset, &li) == 0 && (li.flags & GPIO_V2_LINE_FLAG_USED)) {
            message(0, "%s: GPIO line %u '%s' of %s (for %s) is in use by '%s'", Driver, w.offset, li.name,
                    Chip.c_str(), w.signal.c_str(), li.consumer[0] ? li.consumer : "the kernel");
            return 1;
        }
    }
    return 0;
}

// Claims the wired lines in one request, in Wired order, so that bit i of later value calls is the
// line at index i. The zeroed structure matters because the kernel expects unused fields and
// padding to be zero.
static int request_lines()
{
    struct gpio_v2_line_request req;
    memset(&req, 0, sizeof req);
    for (size_t i = 0; i < Wired.size(); i++)
        req.offsets[i] = Wired[i].offset;
    req.num_lines = (__u32)Wired.size();
    snprintf(req.consumer, sizeof req.consumer, "velmora");
    req.config.flags = GPIO_V2_LINE_FLAG_OUTPUT;
    req.config.num_attrs = 1;
    req.config.attrs[0].attr.id = GPIO_V2_LINE_ATTR_ID_OUTPUT_VALUES;
    // The lines start low from the moment they become outputs, which agrees with Levels being set
    // to 0 below.
    req.config.attrs[0].attr.values = 0;
    req.config.attrs[0].mask = all_lines();
    req.fd = -1;
    if (io->ioctl(chip_fd, GPIO_V2_GET_LINE_IOCTL, &req) != 0)
        return -1;
    line_fd = req.fd;
    Levels = Inputs = 0;
    return 0;
}

// Looks for a busy line first, to name its holder. A line can still be taken between that look and
// the request, so EBUSY makes it look again, and the general message appears only if no holder is
// found.
int drv_generic_gpiochip_request()
{
    if (report_used())
        return -1;
    if (request_lines() != 0) {
        int err = errno;
        if (err != EBUSY || !report_used())
            message(0, "%s: requesting %zu GPIO lines of %s failed: %s", Driver, Wired.size(), Chip.c_str(),
                    strerror(err));
        return -1;
    }
    message(2, "%s: %zu GPIO lines of %s requested as outputs", Driver, Wired.size(), Chip.c_str());
    return 0;
}

// Every call after the request: once the chip has gone, none is made again.
HOT static int line_ioctl(unsigned long request, void *arg)
{
    if (Lost || line_fd < 0) {
        errno = Lost ? Lost : EBADF;
        return -1;
    }
    int r = io->ioctl(line_fd, request, arg);
    // Only errors that port_gone accepts end contact; after any other failure the next call is
    // tried as usual.
    if (r < 0 && port_gone(errno))
        Lost = errno;
    return r;
}

HOT void drv_generic_gpiochip_set(uint32_t mask, uint32_t bits)
{
    // Example: with Levels 0101, mask 0011 and bits 0110, the change is 0011, the values sent are
    // 0010 and Levels becomes 0110. Bit 2 lies outside the mask and keeps its level.
    uint32_t change = (Levels ^ bits) & mask & ~Inputs & all_lines();
    if (change == 0)
        return;
    struct gpio_v2_line_values v;
    v.mask = change;
    v.bits = bits & change;
    // Counted before the attempt, so a call that fails or is refused because the chip is lost
    // counts too. Calls with no change have already returned.
    Calls++;
    // Levels follows only a successful call; after a failure the same lines still differ and the
    // next set tries them again.
    if (line_ioctl(GPIO_V2_LINE_SET_VALUES_IOCTL, &v) == 0)
        Levels = (Levels & ~change) | (bits & change);
}

uint32_t drv_generic_gpiochip_get(uint32_t mask)
{
    struct gpio_v2_line_values v;
    v.mask = mask & all_lines();
    v.bits = 0;
    // Failure also yields 0, the same as all lines low; drv_generic_gpiochip_lost tells a caller
    // whether the chip has gone.
    if (v.mask == 0 || line_ioctl(GPIO_V2_LINE_GET_VALUES_IOCTL, &v) != 0)
        return 0;
    return (uint32_t)v.bits & mask;
}

// The mask is the complete set of inputs, not an addition: a line left out becomes an output
// again, and 0 turns them all back. The configuration covers the whole request, which is why both
// groups are described in one call.
void drv_generic_gpiochip_inputs(uint32_t mask)
{
    mask &= all_lines();
    if (mask == Inputs)
        return;
    struct gpio_v2_line_config c;
    memset(&c, 0, sizeof c);
    c.flags = GPIO_V2_LINE_FLAG_OUTPUT;
    c.num_attrs = 0;
    if (mask) {
        c.attrs[c.num_attrs].attr.id = GPIO_V2_LINE_ATTR_ID_FLAGS;
        c.attrs[c.num_attrs].attr.flags = GPIO_V2_LINE_FLAG_INPUT;
        c.attrs[c.num_attrs].mask = mask;
        c.num_attrs++;
    }
    // a reconfigured output takes the value given here, so every output keeps its level
    c.attrs[c.num_attrs].attr.id = GPIO_V2_LINE_ATTR_ID_OUTPUT_VALUES;
    c.attrs[c.num_attrs].attr.values = Levels & ~mask;
    c.attrs[c.num_attrs].mask = all_lines() & ~mask;
    c.num_attrs++;
    if (line_ioctl(GPIO_V2_LINE_SET_CONFIG_IOCTL, &c) == 0) {
        Inputs = mask;
        // Lines that became inputs are recorded as low, so when they return to outputs they start
        // low and Levels agrees with the pins.
        Levels &= ~mask;
    }
}

HOT int drv_generic_gpiochip_lost()
{
    return Lost;
}

// Uses the current io, so it must run before open_chip chooses a backend anew.
static void close_fds()
{
    if (line_fd >= 0)
        io->close(line_fd);
    if (chip_fd >= 0)
        io->close(chip_fd);
    line_fd = chip_fd = -1;
}

// Wired is kept, so masks the driver already holds stay valid. The lines come back as low outputs
// with no inputs, and the driver has to set levels and directions again. Lost is cleared only at
// the end, so a failed attempt leaves the chip marked as lost.
int drv_generic_gpiochip_reopen()
{
    close_fds();
    if (open_chip(1) != 0)
        return -1;
    if (request_lines() != 0) {
        int err = errno;
        // Closing can change errno, and the caller is promised the error of the request.
        close_fds();
        errno = err;
        return -1;
    }
    Lost = 0;
    return 0;
}

int drv_generic_gpiochip_close()
{
    message(2, "drv_generic_gpiochip: closing GPIO chip %s", Chip.c_str());
    close_fds();
    Wired.clear();
    return 0;
}

unsigned long drv_generic_gpiochip_calls()
{
    return Calls;
}
