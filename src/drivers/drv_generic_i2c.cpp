/*
 * Writes bytes to one I2C slave through i2c-dev, as SMBus transfers or as plain I2C messages. Open
 * reads port and address from the configuration, selects the slave, probes it with an empty
 * transfer and asks whether the adapter takes plain messages. The writers share the state set
 * there, so they need a successful open first. An error that means the bus or the slave has gone
 * is kept in Lost; from then on the writers send nothing, until reopen has selected and probed the
 * slave again from the saved path and address.
 */
#include "drivers/drv_generic_i2c.h"
#include "core/hot.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/ioctl.h>

#include <string>

#include "config/cfg.h"
#include "core/debug.h"
#include "drivers/port.h"
#include "drivers/udelay.h"

static const char *Section = "";
static const char *Driver = "";
static int Device = -1;
static const PORT_BACKEND *io = &port_system;
static std::string Bus;  // device path and slave address, kept to reopen a lost bus
// Kept beside Bus for reopen, and also put into each plain message, which carries its own address
// and does not use the one selected with I2C_SLAVE.
static int Slave = -1;
static int Lost = 0;
static int Plain = 0;  // the adapter takes plain I2C messages

// What the adapter can do; a bus that cannot tell is taken to do SMBus only.
static int probe_plain(int fd)
{
    unsigned long funcs = 0;
    return io->ioctl(fd, I2C_FUNCS, &funcs) == 0 && (funcs & I2C_FUNC_I2C) ? 1 : 0;
}

// Takes the descriptor as an argument and leaves Lost alone, so open and reopen can probe a slave
// without a silent address being recorded as a lost bus.
HOT static int smbus_ioctl(int fd, unsigned char command, int size, union i2c_smbus_data *data)
{
    struct i2c_smbus_ioctl_data args;
    args.read_write = I2C_SMBUS_WRITE;
    args.command = command;
    args.size = (__u32)size;
    args.data = data;
    return io->ioctl(fd, I2C_SMBUS, &args);
}

// Every transfer after the open: once the bus or the expander has gone, none is sent again.
HOT static int smbus_write(unsigned char command, int size, union i2c_smbus_data *data)
{
    if (Lost) {
        errno = Lost;
        return -1;
    }
    int r = smbus_ioctl(Device, command, size, data);
    // The errno of the first such failure is stored and handed out again on each refused call, so
    // callers keep seeing the original reason.
    if (r < 0 && port_gone(errno))
        Lost = errno;
    return r;
}

// The slave address must be a plain decimal number of the 7-bit range.
static int parse_device(const char *s, int *addr)
{
    // Requiring a digit first turns away the signs and leading blanks that strtol would accept.
    if (s == nullptr || *s < '0' || *s > '9')
        return -1;
    char *end;
    errno = 0;
    long v = strtol(s, &end, 10);
    // "39" gives 0x27. "0x27" stops at the x and is refused, as are "39a", 128 and numbers too
    // large for a long.
    if (*end != '\0' || errno != 0 || v > 0x7f)
        return -1;
    *addr = (int)v;
    return 0;
}

// Device 0x27 is no number to the expression language (its value is empty): say so.
static void explain_hex_device()
{
    const char *raw = cfg_get_raw(Section, "Device", "");
    // Works on the raw setting, with or without an opening quote: both 0x27 and '0x27' lead strtol
    // to the digits 27, read as hexadecimal, and the message says Device 39. The closing quote
    // simply ends the number.
    if ((raw[0] == '0' && (raw[1] == 'x' || raw[1] == 'X')) || (raw[0] == '\'' && raw[1] == '0' && (raw[2] == 'x' || raw[2] == 'X'))) {
        const char *hex = raw[0] == '\'' ? raw + 3 : raw + 2;
        message(0, "%s: write the address in decimal: %s is Device %ld", Driver, raw, strtol(hex, nullptr, 16));
    }
}

// The bus number i2cdetect takes: the digits at the end of the device path ("1" for /dev/i2c-1).
static std::string bus_number(const char *path)
{
    const char *end = path + strlen(path);
    const char *p = end;
    // Walks back over trailing digits, so a two-digit bus such as /dev/i2c-10 gives "10"; a path
    // that does not end in a digit gives "1".
    while (p > path && isdigit((unsigned char)p[-1]))
        p--;
    return p < end ? std::string(p) : std::string("1");
}

// Each failure after the bus was opened closes it and sets Device back to -1. The steps must keep
// their order: the slave has to be selected before the probe, because an SMBus transfer goes to
// the address selected on the descriptor.
int drv_generic_i2c_open(const char *section, const char *driver)
{
    udelay_init();
    Section = section;
    Driver = driver;
    Lost = 0;

    char *port = cfg_get(Section, "Port", nullptr);
    char *device = cfg_get(Section, "Device", nullptr);

    if (port == nullptr || *port == '\0') {
        message(0, "%s: no '%s.Port' entry from %s", Driver, Section, cfg_source());
        free(port);
        free(device);
        return -1;
    }
    int dev;
    if (device == nullptr || *device == '\0') {
        message(0, "%s: no '%s.Device' entry from %s", Driver, Section, cfg_source());
        explain_hex_device();
        free(port);
        free(device);
        return -1;
    }
    if (parse_device(device, &dev) != 0) {
        message(0, "%s: bad %s.Device '%s' from %s, should be a decimal slave address (0..127)", Driver, Section,
                device, cfg_source());
        explain_hex_device();
        free(port);
        free(device);
        return -1;
    }
    free(device);
    // Copied because port is freed below, while reopen and the messages still need the path.
    Bus = port;
    Slave = dev;

    io = port_backend(port);
    message(1, "%s: initializing I2C bus %s", Driver, port);
    Device = io->open(port, O_WRONLY);
    if (Device < 0) {
        int err = errno;
        message(0, "%s: I2C bus %s open failed !\n", Driver, port);
        message(0, "%s: open(%s) failed: %s%s", Driver, port, strerror(err),
                err == ENOENT   ? ": load i2c-dev (modprobe i2c-dev) and enable the bus (on a Raspberry Pi: raspi-config)"
                : err == EACCES ? ": run velmora as root, or as a member of the group that owns the device"
                                : "");
        free(port);
        Device = -1;
        return -1;
    }
    free(port);

    message(1, "%s: selecting slave device 0x%x", Driver, dev);
    if (io->ioctl(Device, I2C_SLAVE, (void *)(uintptr_t)dev) < 0) {
        int err = errno;
        message(0, "%s: error selecting slave device 0x%x\n", Driver, dev);
        if (err == EBUSY && port_holder > 0)
            message(0, "%s: display %s at 0x%x is in use by process %d: stop that one first, or give this one "
                       "another display",
                    Driver, Bus.c_str(), dev, port_holder);
        io->close(Device);
        Device = -1;
        return -1;
    }

    Slave = dev;
    message(1, "%s: initializing I2C slave device 0x%x", Driver, dev);
    // A quick write sends only the address and waits for the acknowledge, so it shows whether
    // something answers without putting a data byte on the expander.
    if (smbus_ioctl(Device, 0, I2C_SMBUS_QUICK, nullptr) < 0) {
        message(0, "%s: error initializing device 0x%x\n", Driver, dev);
        message(0, "%s: nothing answers at 0x%x on %s: the usual backpacks answer at 0x27 (Device 39) or 0x3F "
                   "(Device 63); 'i2cdetect -y %s' lists what answers on the bus",
                Driver, dev, Bus.c_str(), bus_number(Bus.c_str()).c_str());
        io->close(Device);
        Device = -1;
        return -1;
    }
    Plain = probe_plain(Device);
    message(1, "%s: %s", Driver, Plain ? "plain I2C writes" : "SMBus byte writes only");
    return 0;
}

int drv_generic_i2c_close()
{
    if (Device >= 0)
        io->close(Device);
    Device = -1;
    return 0;
}

HOT int drv_generic_i2c_lost()
{
    return Lost;
}

// Closes the old descriptor first, while io is still the backend that opened it. The new one stays
// in a local variable until the slave has answered, so after a failure Device is -1 and Lost still
// holds back the writers.
int drv_generic_i2c_reopen()
{
    drv_generic_i2c_close();
    io = port_backend(Bus.c_str());
    int fd = io->open(Bus.c_str(), O_WRONLY);
    if (fd < 0)
        return -1;
    if (io->ioctl(fd, I2C_SLAVE, (void *)(uintptr_t)Slave) < 0 || smbus_ioctl(fd, 0, I2C_SMBUS_QUICK, nullptr) < 0) {
        // The close may change errno, which the caller needs to learn why the slave was not
        // reached.
        int err = errno;
        io->close(fd);
        errno = err;
        return -1;
    }
    Device = fd;
    Lost = 0;
    Plain = probe_plain(fd);
    return 0;
}

unsigned char drv_generic_i2c_wire(const char *signal, const char *deflt)
{
    std::string key = std::string("Wire.") + signal;
    char *s = cfg_get(Section, key.c_str(), deflt);
    const char *v = s ? s : "";
    unsigned char mask;
    // Exactly DB and one digit from 0 to 7, in either case: DB5 gives 1 << 5 = 0x20. "DB8" and
    // "DB05" are refused.
    if (strlen(v) == 3 && strncasecmp(v, "DB", 2) == 0 && v[2] >= '0' && v[2] <= '7') {
        int n = v[2] - '0';
        mask = (unsigned char)(1 << n);
        message(1, "%s: wiring: [DISPLAY:%s]<==>[i2c:DB%d]", Driver, signal, n);
    } else if (strcasecmp(v, "GND") == 0) {
        mask = 0;
        message(1, "%s: wiring: [DISPLAY:%s]<==>[i2c:GND]", Driver, signal);
    } else {
        message(0, "%s: unknown signal <%s> for wire <%s>", Driver, v, signal);
        message(0, "%s: should be DB0..7 or GND", Driver);
        // No single expander bit equals 0xff, so the driver can tell a bad setting from a valid
        // wire.
        mask = 0xff;
    }
    free(s);
    return mask;
}

HOT void drv_generic_i2c_data(const unsigned char data)
{
    drv_generic_i2c_data_pair(data, data);
}

// A byte-data write sends the command byte and then the data byte, so one transfer can carry two
// successive output states.
HOT void drv_generic_i2c_data_pair(const unsigned char command, const unsigned char data)
{
    union i2c_smbus_data d;
    d.byte = data;
    // Taken before the write, so the failure that sets Lost is still logged and only the later,
    // refused writes are quiet.
    int skipped = Lost;  // a lost bus was reported once, not at every byte
    if (smbus_write(command, I2C_SMBUS_BYTE_DATA, &d) < 0 && !skipped)
        message(1, "I2C: device %d IOCTL failed !\n", Device);
}

HOT void drv_generic_i2c_byte(const unsigned char data)
{
    int skipped = Lost;
    // A send-byte transfer carries its byte in the command field, hence no data block.
    if (smbus_write(data, I2C_SMBUS_BYTE, nullptr) < 0 && !skipped)
        message(1, "I2C: device %d IOCTL failed !\n", Device);
}

HOT void drv_generic_i2c_command(const unsigned char command, const unsigned char *data, const unsigned char length)
{
    union i2c_smbus_data d;
    // SMBus blocks hold at most 32 bytes: a length of 40 sends the first 32 and drops the rest.
    // The count goes into block[0] and the bytes follow from block[1].
    unsigned n = length > I2C_SMBUS_BLOCK_MAX ? I2C_SMBUS_BLOCK_MAX : length;
    d.block[0] = (__u8)n;
    for (unsigned i = 0; i < n; i++)
        d.block[i + 1] = data[i];
    smbus_write(command, I2C_SMBUS_BLOCK_DATA, &d);
}

HOT int drv_generic_i2c_plain()
{
    return Plain;
}

HOT int drv_generic_i2c_write(const unsigned char *data, const int length)
{
    // 8192 is the longest message i2c-dev accepts in an I2C_RDWR call; longer data must be split
    // by the caller. These refusals do not set errno.
    if (data == nullptr || length <= 0 || length > 8192)
        return -1;
    // This path does not go through smbus_write, so it has to check and update Lost itself.
    if (Lost) {
        errno = Lost;
        return -1;
    }
    struct i2c_msg msg;
    msg.addr = (__u16)Slave;
    msg.flags = 0;
    msg.len = (__u16)length;
    msg.buf = (__u8 *)data;
    struct i2c_rdwr_ioctl_data rdwr = {&msg, 1};
    if (io->ioctl(Device, I2C_RDWR, &rdwr) < 0) {
        // Saved because the log call may change errno before the caller reads it.
        int err = errno;
        if (port_gone(err))
            Lost = err;
        message(1, "I2C: device %d IOCTL failed !\n", Device);
        errno = err;
        return -1;
    }
    return 0;
}
