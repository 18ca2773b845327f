// Glue from the kernel's port interfaces to the HD44780 model: the ppdev and
// i2c-dev ioctls and raw port I/O, decoded onto a simulated parallel port or I2C
// expander. Header-only, so the in-process backend and the LD_PRELOAD library share it.
#pragma once
#include <errno.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <linux/ppdev.h>
#include <stdint.h>
#include <sys/ioctl.h>

#include "sim/expander.h"
#include "sim/lcd.h"
#include "sim/parport.h"

struct MODEL_PORT {
    SIM_LCD lcd;
    SIM_PARPORT pp;
    SIM_EXPANDER x;
    int claimed = 0;
    int slave = -1;               // I2C address selected with I2C_SLAVE
    unsigned short raw_base = 0;  // base of the ports granted with ioperm
    unsigned long reads = 0;      // data register reads (busy polling)
    unsigned long port_ops = 0;   // register accesses on the parallel port
    unsigned long i2c_transfers = 0;
    int plain_i2c = 0;  // the adapter also takes plain I2C messages (I2C_RDWR)
};

/// One ppdev ioctl on the model's parallel port; 0 or -1 with errno.
inline int model_port_ppdev(MODEL_PORT *m, unsigned long req, void *arg)
{
    SIM_PARPORT *pp = &m->pp;
    switch (req) {
    case PPCLAIM:
        if (m->claimed) {
            errno = EBUSY;
            return -1;
        }
        m->claimed = 1;
        return 0;
    case PPRELEASE:
        m->claimed = 0;
        return 0;
    }
    if (!m->claimed) {
        errno = EINVAL;  // ppdev refuses register access on an unclaimed port
        return -1;
    }
    m->port_ops++;
    switch (req) {
    case PPWDATA:
        sim_pp_write_data(pp, *(unsigned char *)arg);
        return 0;
    case PPRDATA:
        m->reads++;
        *(unsigned char *)arg = sim_pp_read_data(pp);
        return 0;
    case PPRSTATUS:
        *(unsigned char *)arg = sim_pp_read_status(pp);
        return 0;
    case PPRCONTROL:
        *(unsigned char *)arg = sim_pp_read_control(pp);
        return 0;
    case PPWCONTROL:
        sim_pp_write_control(pp, *(unsigned char *)arg);
        return 0;
    case PPFCONTROL: {
        auto *f = (struct ppdev_frob_struct *)arg;
        sim_pp_frob_control(pp, f->mask, f->val);
        return 0;
    }
    case PPDATADIR:
        sim_pp_data_dir(pp, *(int *)arg);
        return 0;
    }
    errno = ENOTTY;
    return -1;
}

/// One i2c-dev ioctl on the model's expander; 0 or -1 with errno.
inline int model_port_i2c(MODEL_PORT *m, unsigned long req, void *arg)
{
    if (req == I2C_SLAVE) {
        unsigned long a = (unsigned long)(uintptr_t)arg;
        if (a > 0x7f) {
            errno = EINVAL;
            return -1;
        }
        m->slave = (int)a;
        return 0;
    }
    if (req == I2C_FUNCS) {
        *(unsigned long *)arg = I2C_FUNC_SMBUS_QUICK | I2C_FUNC_SMBUS_WRITE_BYTE | I2C_FUNC_SMBUS_WRITE_BYTE_DATA |
                                I2C_FUNC_SMBUS_WRITE_BLOCK_DATA | (m->plain_i2c ? I2C_FUNC_I2C : 0UL);
        return 0;
    }
    if (req == I2C_RDWR) {
        auto *d = (struct i2c_rdwr_ioctl_data *)arg;
        if (!m->plain_i2c || d->nmsgs != 1 || (d->msgs[0].flags & I2C_M_RD)) {
            errno = m->plain_i2c ? EINVAL : EOPNOTSUPP;
            return -1;
        }
        m->i2c_transfers++;
        if (sim_exp_write(&m->x, d->msgs[0].addr, d->msgs[0].buf, d->msgs[0].len) != 0) {
            errno = ENXIO;
            return -1;
        }
        return 1;
    }
    if (req != I2C_SMBUS) {
        errno = ENOTTY;
        return -1;
    }
    auto *a = (struct i2c_smbus_ioctl_data *)arg;
    if (a->read_write != I2C_SMBUS_WRITE || m->slave < 0) {
        errno = EINVAL;
        return -1;
    }
    m->i2c_transfers++;
    int r;
    switch (a->size) {
    case I2C_SMBUS_QUICK:
        r = sim_exp_quick(&m->x, m->slave);
        break;
    case I2C_SMBUS_BYTE:
        r = sim_exp_byte(&m->x, m->slave, a->command);
        break;
    case I2C_SMBUS_BYTE_DATA:
        r = sim_exp_byte_data(&m->x, m->slave, a->command, a->data->byte);
        break;
    case I2C_SMBUS_BLOCK_DATA:
        if (a->data->block[0] > I2C_SMBUS_BLOCK_MAX) {
            errno = EINVAL;
            return -1;
        }
        r = sim_exp_block_data(&m->x, m->slave, a->command, &a->data->block[1], a->data->block[0]);
        break;
    default:
        errno = EINVAL;
        return -1;
    }
    if (r != 0)
        errno = ENXIO;  // no acknowledge
    return r;
}

/// Raw port I/O on the granted base: data, status and control registers.
inline void model_port_outb(MODEL_PORT *m, unsigned char v, unsigned short port)
{
    m->port_ops++;
    if (port == m->raw_base)
        sim_pp_write_data(&m->pp, v);
    else if (port == m->raw_base + 2)
        sim_pp_write_control(&m->pp, v);
}

inline unsigned char model_port_inb(MODEL_PORT *m, unsigned short port)
{
    m->port_ops++;
    if (port == m->raw_base) {
        m->reads++;
        return sim_pp_read_data(&m->pp);
    }
    if (port == m->raw_base + 1)
        return sim_pp_read_status(&m->pp);
    if (port == m->raw_base + 2)
        return sim_pp_read_control(&m->pp);
    return 0xff;
}
