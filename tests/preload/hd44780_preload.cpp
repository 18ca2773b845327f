// Test-only LD_PRELOAD library: open, ioctl and close on /dev/parport* and
// /dev/i2c-* reach the HD44780 model instead of the kernel, so the built daemon
// drives a simulated display through the very ioctls it uses on hardware.
// Environment: VELMORA_MODEL_SIZE ("20x4"), VELMORA_MODEL_BITS (8 or 4, parallel
// port wiring), VELMORA_MODEL_OUT (file that receives every new screen, appended).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "tests/preload/device_intercept.h"
#include "tests/support/model_port.h"

namespace {

enum { KIND_NONE = 0,
       KIND_PARPORT = 1,
       KIND_I2C = 2 };

MODEL_PORT *model = nullptr;
int model_kind = KIND_NONE;
std::string last_screen;

int kind_of(const char *path)
{
    if (path && strncmp(path, "/dev/parport", 12) == 0)
        return KIND_PARPORT;
    if (path && strncmp(path, "/dev/i2c-", 9) == 0)
        return KIND_I2C;
    return KIND_NONE;
}

void build(int kind)
{
    int cols = 20, rows = 4, bits = 8;
    const char *size = getenv("VELMORA_MODEL_SIZE");
    if (size)
        sscanf(size, "%dx%d", &cols, &rows);
    const char *b = getenv("VELMORA_MODEL_BITS");
    if (b)
        bits = atoi(b) == 4 ? 4 : 8;
    model = new MODEL_PORT();
    SIM_HD_CONFIG cfg;
    sim_lcd_init(&model->lcd, cols, rows, 1, &cfg);
    model->lcd.now = sim_monotonic_ns;
    if (kind == KIND_I2C) {
        SIM_WIRING w = sim_wiring_i2c();
        sim_exp_init(&model->x, &model->lcd, &w, 0x27);
    } else {
        SIM_WIRING w = sim_wiring_parport(bits);
        sim_pp_init(&model->pp, &model->lcd, &w);
    }
}

// Appends the screen to the output file when it changed: printable characters as
// they are, 255 as '#', anything else as '?'; a line "--" ends each screen.
void publish()
{
    const char *out = getenv("VELMORA_MODEL_OUT");
    if (!out || !model)
        return;
    std::string screen;
    for (const std::string &r : sim_lcd_rows(&model->lcd)) {
        for (unsigned char c : r)
            screen += c == 0xff ? '#' : (c >= 0x20 && c < 0x7f) ? (char)c
                                                                : '?';
        screen += '\n';
    }
    if (screen == last_screen)
        return;
    last_screen = screen;
    resolve();
    int fd = real_open(out, O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (fd < 0)
        return;
    screen += "--\n";
    ssize_t n = write(fd, screen.data(), screen.size());
    (void)n;
    real_close(fd);
}

}  // namespace

static int device_claims(const char *path)
{
    return kind_of(path) != KIND_NONE;
}

static void device_opened(const char *path)
{
    model_kind = kind_of(path);
    if (!model)
        build(model_kind);
}

static void device_closing()
{
    publish();
    model_kind = KIND_NONE;
}

static int device_ioctl(unsigned long request, void *arg)
{
    int r = model_kind == KIND_I2C ? model_port_i2c(model, request, arg) : model_port_ppdev(model, request, arg);
    // i2c-dev blocks until the transfer has left the bus; without this the daemon's next
    // transfer would reach the model before the last one ended, on a busy machine
    if (model_kind == KIND_I2C && request == I2C_SMBUS)
        while (sim_monotonic_ns(nullptr) < model->x.bus_free)
            ;
    if (request == PPWDATA || request == PPFCONTROL || request == I2C_SMBUS)
        publish();
    return r;
}
