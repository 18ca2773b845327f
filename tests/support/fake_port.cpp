/*
 * Answers the port primitives from memory through a PORT_BACKEND table, so that a test can compare
 * the exact sequence of operations as text. The f_ functions share one static FakePort: they
 * append to its log, return the values set in it and turn a nonzero fail_ field into errno and -1.
 * Install first and set the fields afterwards through the returned reference, since installing
 * resets them.
 */
#include "support/fake_port.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <linux/ppdev.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/ioctl.h>

#include "drivers/port.h"

static FakePort fake;

// Pads to two digits but does not cut: 0x0c gives "0c", 0x37a gives "37a".
static std::string hex(unsigned v)
{
    char b[16];
    snprintf(b, sizeof(b), "%02x", v);
    return b;
}

static int fail(int err)
{
    errno = err;
    return -1;
}

static int f_open(const char *path, int flags)
{
    // Logged before the checks, so a refused open shows up too.
    fake.log.push_back(std::string("open ") + path + ((flags & O_ACCMODE) == O_RDWR ? " rw" : (flags & O_ACCMODE) == O_WRONLY ? " wo"
                                                                                                                              : " ro"));
    if (fake.device != path)
        return fail(ENOENT);
    if (fake.fail_open)
        return fail(fake.fail_open);
    fake.open_fds++;
    // The same number for every open, and the only one f_ioctl accepts; open_fds alone tells how
    // many are open.
    return 42;
}

static int f_close(int fd)
{
    fake.log.push_back("close " + std::to_string(fd));
    // A failed close leaves open_fds as it was, so the descriptor still counts as open.
    if (fake.fail_close)
        return fail(fake.fail_close);
    fake.open_fds--;
    return 0;
}

static int f_ioctl(int fd, unsigned long req, void *arg)
{
    // Unlike a failure set by the test, a wrong descriptor is refused without a log line.
    if (fd != 42)
        return fail(EBADF);
    switch (req) {
    case PPCLAIM:
        fake.log.push_back("PPCLAIM");
        return fake.fail_claim ? fail(fake.fail_claim) : 0;
    case PPRELEASE:
        fake.log.push_back("PPRELEASE");
        return fake.fail_release ? fail(fake.fail_release) : 0;
    case PPWDATA:
        fake.log.push_back("PPWDATA " + hex(*(unsigned char *)arg));
        return 0;
    case PPRDATA:
        *(unsigned char *)arg = fake.data;
        fake.log.push_back("PPRDATA");
        return 0;
    case PPRSTATUS:
        *(unsigned char *)arg = fake.status;
        fake.log.push_back("PPRSTATUS");
        return 0;
    case PPRCONTROL:
        *(unsigned char *)arg = fake.control;
        fake.log.push_back("PPRCONTROL");
        return 0;
    case PPFCONTROL: {
        auto *f = (struct ppdev_frob_struct *)arg;
        fake.log.push_back("PPFCONTROL " + hex(f->mask) + " " + hex(f->val));
        return 0;
    }
    case PPDATADIR:
        fake.log.push_back("PPDATADIR " + std::to_string(*(int *)arg));
        return 0;
    case I2C_SLAVE:
        // The slave address is the argument itself, not something it points to.
        fake.log.push_back("I2C_SLAVE " + hex((unsigned)(uintptr_t)arg));
        return fake.fail_slave ? fail(fake.fail_slave) : 0;
    case I2C_SMBUS: {
        auto *a = (struct i2c_smbus_ioctl_data *)arg;
        std::string s = "I2C_SMBUS " + std::string(a->read_write == I2C_SMBUS_WRITE ? "w" : "r");
        // A quick transfer has no data, so a->data must not be read here.
        if (a->size == I2C_SMBUS_QUICK) {
            s += " quick";
        } else if (a->size == I2C_SMBUS_BYTE_DATA) {
            s += " byte " + hex(a->command) + " " + hex(a->data->byte);
        } else if (a->size == I2C_SMBUS_BLOCK_DATA) {
            s += " block " + hex(a->command) + " n=" + std::to_string(a->data->block[0]);
            // block[0] is the caller's byte count and the data starts at block[1]. The second
            // bound keeps a count that is too large from reading past the block.
            for (int i = 1; i <= a->data->block[0] && i <= I2C_SMBUS_BLOCK_MAX; i++)
                s += " " + hex(a->data->block[i]);
        } else {
            s += " size=" + std::to_string(a->size);
        }
        fake.log.push_back(s);
        return fake.fail_smbus ? fail(fake.fail_smbus) : 0;
    }
    case I2C_FUNCS:
        fake.log.push_back("I2C_FUNCS");
        if (fake.funcs < 0)
            return fail(ENOTTY);
        *(unsigned long *)arg = (unsigned long)fake.funcs;
        return 0;
    case I2C_RDWR: {
        auto *d = (struct i2c_rdwr_ioctl_data *)arg;
        std::string s = "I2C_RDWR";
        for (unsigned m = 0; m < d->nmsgs; m++) {
            s += " " + hex(d->msgs[m].addr) + ((d->msgs[m].flags & I2C_M_RD) ? " r" : " w");
            for (unsigned i = 0; i < d->msgs[m].len; i++)
                s += " " + hex(d->msgs[m].buf[i]);
        }
        fake.log.push_back(s);
        // As in the kernel, success is the number of messages, not 0. fail_smbus serves both
        // transfer requests.
        return fake.fail_smbus ? fail(fake.fail_smbus) : (int)d->nmsgs;
    }
    }
    // An unknown request is logged by its decimal number, so a failing test shows what was asked
    // for.
    fake.log.push_back("ioctl? " + std::to_string(req));
    return fail(EINVAL);
}

static int f_ioperm(unsigned long from, unsigned long num, int on)
{
    fake.log.push_back("ioperm " + hex((unsigned)from) + " " + std::to_string(num) + " " + std::to_string(on));
    return fake.fail_ioperm ? fail(fake.fail_ioperm) : 0;
}

static int f_iopl(int level)
{
    fake.log.push_back("iopl " + std::to_string(level));
    return fake.fail_iopl ? fail(fake.fail_iopl) : 0;
}

static void f_outb(unsigned char v, unsigned short port)
{
    fake.log.push_back("outb " + hex(v) + " " + hex(port));
}

static unsigned char f_inb(unsigned short port)
{
    fake.log.push_back("inb " + hex(port));
    // Only the lowest address bit counts: 0x379 reads status, 0x378 reads data.
    return port & 1 ? fake.status : fake.data;
}

// Filled by position, so the order must match the fields of PORT_BACKEND.
static const PORT_BACKEND fake_backend = {"fake", f_open, f_close, f_ioctl, f_ioperm, f_iopl, f_outb, f_inb};

FakePort &fake_port_install(const std::string &device)
{
    // Assigned in place: a reference from an earlier install stays valid but now sees the fresh
    // state.
    fake = FakePort();
    fake.device = device;
    port_backend_install(&fake_backend);
    return fake;
}

void fake_port_remove()
{
    port_backend_install(nullptr);
}

std::vector<std::string> fake_port_lines(const std::string &prefix)
{
    std::vector<std::string> out;
    // "PPR" selects PPRELEASE as well as PPRDATA, and an empty prefix selects the whole log.
    for (const auto &l : fake.log)
        if (l.compare(0, prefix.size(), prefix) == 0)
            out.push_back(l);
    return out;
}
