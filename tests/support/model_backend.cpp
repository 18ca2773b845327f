/*
 * Takes the place of the kernel's port interfaces: the driver's calls go through the installed
 * function table into one static display model. Time is the fake clock, which some of the calls
 * push forward themselves, as a wait on real hardware would. A test installs the model first, runs
 * the driver, reads rows, glyphs or traffic, and removes the model last; installing again starts
 * from a fresh display.
 */
#include "support/model_backend.h"

#include <fcntl.h>
#include <string.h>

#include "core/clock.h"
#include "drivers/port.h"

static ModelDisplay md;

// Just labels for m_close and m_ioctl to compare; no kernel file stands behind them, and they stay
// valid across a replug.
enum { FD_PARPORT = 1000,
       FD_I2C = 1001 };

static uint64_t fake_ns(void *)
{
    struct timeval tv;
    clock_now(&tv);
    return (uint64_t)tv.tv_sec * 1000000000ULL + (uint64_t)tv.tv_usec * 1000ULL;
}

// A blocking I2C transfer returns only when the bus is free again.
static void follow_bus()
{
    uint64_t now = fake_ns(nullptr);
    // Rounds up to whole microseconds, since rounding down would leave the clock short of
    // bus_free: 1500 ns left gives (1500 + 999) / 1000 = 2 us.
    if (md.port.x.bus_free > now)
        clock_advance_us((long)((md.port.x.bus_free - now + 999) / 1000));
}

static int m_open(const char *path, int flags)
{
    md.calls.push_back(std::string("open ") + path);
    if (md.unplugged) {
        errno = md.unplugged;
        return -1;
    }
    // The parallel port must be opened for reading and writing; another access mode falls through
    // to ENOENT.
    if (!md.setup.i2c && md.setup.parport == path && (flags & O_ACCMODE) == O_RDWR) {
        md.open_fds++;
        return FD_PARPORT;
    }
    if (md.setup.i2c && md.setup.i2cdev == path) {
        md.open_fds++;
        return FD_I2C;
    }
    errno = ENOENT;
    return -1;
}

static int m_close(int fd)
{
    md.calls.push_back("close");
    if (fd != FD_PARPORT && fd != FD_I2C) {
        errno = EBADF;
        return -1;
    }
    md.open_fds--;
    return 0;
}

static int m_ioctl(int fd, unsigned long req, void *arg)
{
    // Just ioctls on the model's own descriptors count as refused; m_close still works while
    // unplugged, so open_fds can return to zero.
    if (md.unplugged && (fd == FD_PARPORT || fd == FD_I2C)) {
        md.refused++;
        errno = md.unplugged;
        return -1;
    }
    if (fd == FD_PARPORT) {
        int r = model_port_ppdev(&md.port, req, arg);
        // reading a register takes bus time; busy polling relies on it moving the clock
        if (req == PPRDATA)
            clock_advance_us(1);
        return r;
    }
    if (fd == FD_I2C) {
        int r = model_port_i2c(&md.port, req, arg);
        follow_bus();
        return r;
    }
    errno = EBADF;
    return -1;
}

static int m_ioperm(unsigned long from, unsigned long num, int on)
{
    md.calls.push_back("ioperm " + std::to_string(from) + " " + std::to_string(num) + " " + std::to_string(on));
    // Raw ports are decoded against the latest from: after 888, m_inb reads 889 as status and 890
    // as control.
    md.port.raw_base = (unsigned short)from;
    return 0;
}

static int m_iopl(int level)
{
    md.calls.push_back("iopl " + std::to_string(level));
    return 0;
}

static void m_outb(unsigned char v, unsigned short port)
{
    model_port_outb(&md.port, v, port);
}

static unsigned char m_inb(unsigned short port)
{
    unsigned char v = model_port_inb(&md.port, port);
    // Keeps busy polling by raw I/O moving the clock, as PPRDATA does in m_ioctl.
    if (port == md.port.raw_base)
        clock_advance_us(1);
    return v;
}

static const PORT_BACKEND model_record = {"model", m_open, m_close, m_ioctl, m_ioperm, m_iopl, m_outb, m_inb};

// The module, its port or expander, and the recorder, as after power-on.
static void build_model()
{
    const ModelSetup &setup = md.setup;
    md.port = MODEL_PORT();
    SIM_LCD *lcd = &md.port.lcd;
    if (!setup.ccols.empty())
        sim_lcd_init_sizes(lcd, setup.controllers, setup.ccols.data(), setup.crows.data(), &setup.hd);
    else
        sim_lcd_init(lcd, setup.cols, setup.rows, setup.controllers, &setup.hd);
    lcd->now = fake_ns;

    SIM_WIRING w = setup.i2c ? sim_wiring_i2c() : sim_wiring_parport(setup.bits);
    for (const auto &p : setup.wires)
        sim_wiring_set(&w, p.first.c_str(), p.second.c_str(), !setup.i2c);
    md.port.plain_i2c = setup.plain_i2c;
    if (setup.i2c) {
        sim_exp_init(&md.port.x, lcd, &w, setup.i2c_addr);
        md.port.x.bit_rate = setup.i2c_rate;
    } else
        sim_pp_init(&md.port.pp, lcd, &w);
    sim_rec_attach(&md.rec, lcd);
}

ModelDisplay &model_install(const ModelSetup &setup)
{
    struct timeval start = {1000, 0};
    clock_fake(&start);

    // md is reset and given its setup before build_model runs, because that reads md.setup and
    // passes on addresses inside md.
    md = ModelDisplay();
    md.setup = setup;
    build_model();
    port_backend_install(&model_record);
    return md;
}

void model_unplug(int err)
{
    md.unplugged = err;
}

// The claim and the selected I2C address go with the old port, so the driver has to set them up
// again; calls, open_fds and refused carry on.
void model_replug()
{
    md.unplugged = 0;
    build_model();
}

// md is left as it was, so calls and open_fds can still be checked afterwards.
void model_remove()
{
    port_backend_install(nullptr);
    clock_fake(nullptr);
}

ModelDisplay &model()
{
    return md;
}

std::vector<std::string> model_rows()
{
    return sim_lcd_rows(&md.port.lcd);
}

std::vector<unsigned char> model_glyph(int c, int code)
{
    uint8_t rows[8];
    sim_lcd_glyph(&md.port.lcd, c, code, rows);
    return std::vector<unsigned char>(rows, rows + 8);
}

size_t model_count(int kind, int ctrl)
{
    return sim_rec_count(&md.rec, kind, ctrl);
}

std::string model_traffic()
{
    return sim_rec_text(&md.rec, 0);
}

void model_clear_traffic()
{
    sim_rec_clear(&md.rec);
}

long long model_now_us()
{
    struct timeval tv;
    clock_now(&tv);
    return (long long)tv.tv_sec * 1000000 + tv.tv_usec;
}
