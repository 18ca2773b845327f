#include "drivers/drv_generic_i2c.h"

#include <errno.h>
#include <sys/ioctl.h>
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "config/cfg.h"
#include "core/debug.h"
#include "drivers/port.h"
#include "drivers/udelay.h"

static const char *Section = "";
static const char *Driver = "";
static int i2c_device = -1;
static int i2c_slave = 0;
static const PORT_BACKEND *io = &port_system;
static std::string Bus;  // device path and slave address, kept to reopen a lost bus
static int Slave = -1;
static int Lost = 0;

static int smbus_ioctl(int fd, unsigned char command, int size, union i2c_smbus_data *data)
{
    struct i2c_smbus_ioctl_data args;
    args.read_write = I2C_SMBUS_WRITE;
    args.command = command;
    args.size = (__u32)size;
    args.data = data;
    return io->ioctl(fd, I2C_SMBUS, &args);
}

// Every transfer after the open: once the bus or the expander has gone, none is sent again.
static int smbus_write(unsigned char command, int size, union i2c_smbus_data *data)
{
    if (Lost) {
        errno = Lost;
        return -1;
    }
    int r = smbus_ioctl(i2c_device, command, size, data);
    if (r < 0 && port_gone(errno))
        Lost = errno;
    return r;
}

// The slave address must be a plain decimal number of the 7-bit range.
static int parse_device(const char *s, int *addr)
{
    if (s == nullptr || *s < '0' || *s > '9')
        return -1;
    char *end;
    errno = 0;
    long v = strtol(s, &end, 10);
    if (*end != '\0' || errno != 0 || v > 0x7f)
        return -1;
    *addr = (int)v;
    return 0;
}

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
        free(port);
        free(device);
        return -1;
    }
    if (parse_device(device, &dev) != 0) {
        message(0, "%s: bad %s.Device '%s' from %s, should be a decimal slave address (0..127)", Driver, Section,
                device, cfg_source());
        free(port);
        free(device);
        return -1;
    }
    free(device);
    Bus = port;
    Slave = dev;

    io = port_backend(port);
    message(1, "%s: initializing I2C bus %s", Driver, port);
    i2c_device = io->open(port, O_WRONLY);
    if (i2c_device < 0) {
        message(0, "%s: I2C bus %s open failed !\n", Driver, port);
        free(port);
        i2c_device = -1;
        return -1;
    }
    free(port);

    message(1, "%s: selecting slave device 0x%x", Driver, dev);
    if (io->ioctl(i2c_device, I2C_SLAVE, (void *)(uintptr_t)dev) < 0) {
        message(0, "%s: error selecting slave device 0x%x\n", Driver, dev);
        io->close(i2c_device);
        i2c_device = -1;
        return -1;
    }

    i2c_slave = dev;
    message(1, "%s: initializing I2C slave device 0x%x", Driver, dev);
    if (smbus_ioctl(i2c_device, 0, I2C_SMBUS_QUICK, nullptr) < 0) {
        message(0, "%s: error initializing device 0x%x\n", Driver, dev);
        io->close(i2c_device);
        i2c_device = -1;
        return -1;
    }
    return 0;
}

int drv_generic_i2c_close()
{
    if (i2c_device >= 0)
        io->close(i2c_device);
    i2c_device = -1;
    return 0;
}

int drv_generic_i2c_lost()
{
    return Lost;
}

int drv_generic_i2c_reopen()
{
    drv_generic_i2c_close();
    io = port_backend(Bus.c_str());
    int fd = io->open(Bus.c_str(), O_WRONLY);
    if (fd < 0)
        return -1;
    if (io->ioctl(fd, I2C_SLAVE, (void *)(uintptr_t)Slave) < 0 || smbus_ioctl(fd, 0, I2C_SMBUS_QUICK, nullptr) < 0) {
        int err = errno;
        io->close(fd);
        errno = err;
        return -1;
    }
    i2c_device = fd;
    Lost = 0;
    return 0;
}

unsigned char drv_generic_i2c_wire(const char *signal, const char *deflt)
{
    std::string key = std::string("Wire.") + signal;
    char *s = cfg_get(Section, key.c_str(), deflt);
    const char *v = s ? s : "";
    unsigned char mask;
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
        mask = 0xff;
    }
    free(s);
    return mask;
}

void drv_generic_i2c_data(const unsigned char data)
{
    union i2c_smbus_data d;
    d.byte = data;
    int skipped = Lost;  // a lost bus was reported once, not at every byte
    if (smbus_write(data, I2C_SMBUS_BYTE_DATA, &d) < 0 && !skipped)
        message(1, "I2C: device %d IOCTL failed !\n", i2c_device);
}

void drv_generic_i2c_byte(const unsigned char data)
{
    int skipped = Lost;
    if (smbus_write(data, I2C_SMBUS_BYTE, nullptr) < 0 && !skipped)
        message(1, "I2C: device %d IOCTL failed !\n", i2c_device);
}

void drv_generic_i2c_command(const unsigned char command, const unsigned char *data, const unsigned char length)
{
    union i2c_smbus_data d;
    unsigned n = length > I2C_SMBUS_BLOCK_MAX ? I2C_SMBUS_BLOCK_MAX : length;
    d.block[0] = (__u8)n;
    for (unsigned i = 0; i < n; i++)
        d.block[i + 1] = data[i];
    smbus_write(command, I2C_SMBUS_BLOCK_DATA, &d);
}

int drv_generic_i2c_write(const unsigned char *data, const int len)
{
    if (data == nullptr || len <= 0 || len > 8192)
        return -1;
    if (Lost) {
        errno = Lost;
        return -1;
    }
    struct i2c_msg msg;
    msg.addr = (__u16)i2c_slave;
    msg.flags = 0;
    msg.len = (__u16)len;
    msg.buf = (__u8 *)data;
    struct i2c_rdwr_ioctl_data rdwr;
    rdwr.msgs = &msg;
    rdwr.nmsgs = 1;
    if (io->ioctl(i2c_device, I2C_RDWR, &rdwr) < 0) {
        int err = errno;
        if (port_gone(err))
            Lost = err;
        message(1, "I2C: device %d IOCTL failed !\n", i2c_device);
        errno = err;
        return -1;
    }
    return 0;
}
