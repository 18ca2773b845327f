/*
 * Routes opens, closes and ioctls on two made-up descriptors, the chip and its line request, to a
 * MODEL_GPIO; other paths and descriptors are refused with errno. The model pointer, the open
 * count and the unplug state are shared statics, so install must come first and one model is
 * active at a time.
 */
#include "support/gpio_backend.h"

#include <errno.h>
#include <string.h>

#include "core/clock.h"
#include "drivers/port.h"
#include "drivers/port_socket.h"

enum { FD_CHIP = 2000,
       FD_LINES = 2001 };

static MODEL_GPIO *gm = nullptr;
static int open_fds = 0;
static int unplugged = 0;

uint64_t gpio_backend_now(void *)
{
    struct timeval tv;
    clock_now(&tv);
    return (uint64_t)tv.tv_sec * 1000000000ULL + (uint64_t)tv.tv_usec * 1000ULL;
}

static int g_open(const char *path, int)
{
    if (unplugged || strcmp(path, "/dev/gpiochip0") != 0) {
        // unplugged holds the errno itself, with 0 meaning present.
        errno = unplugged ? unplugged : ENOENT;
        return -1;
    }
    open_fds++;
    return FD_CHIP;
}

// Has no unplug check, so a driver can still release its descriptors after the chip is gone.
static int g_close(int fd)
{
    if (fd == FD_LINES)
        model_gpio_release(gm);
    else if (fd != FD_CHIP) {
        errno = EBADF;
        return -1;
    }
    open_fds--;
    return 0;
}

static int g_ioctl(int fd, unsigned long req, void *arg)
{
    if (unplugged && (fd == FD_CHIP || fd == FD_LINES)) {
        errno = unplugged;
        return -1;
    }
    if (fd == FD_CHIP) {
        int r = model_gpio_chip_ioctl(gm, req, arg, FD_LINES);
        // A granted request hands out FD_LINES as a second descriptor that needs its own close.
        if (r == 0 && req == GPIO_V2_GET_LINE_IOCTL)
            open_fds++;
        return r;
    }
    if (fd == FD_LINES) {
        // a read of the lines takes bus time; busy polling relies on it moving the clock
        if (req == GPIO_V2_LINE_GET_VALUES_IOCTL)
            clock_advance_us(1);
        return model_gpio_line_ioctl(gm, req, arg);
    }
    errno = EBADF;
    return -1;
}

static PORT_BACKEND gpio_record;

void gpio_backend_install(MODEL_GPIO *m)
{
    struct timeval start = {1000, 0};
    clock_fake(&start);
    gm = m;
    open_fds = 0;
    unplugged = 0;
    // no port I/O here: the socket backend's refusals serve
    gpio_record = port_socket_backend;
    gpio_record.name = "gpio-model";
    gpio_record.open = g_open;
    gpio_record.close = g_close;
    gpio_record.ioctl = g_ioctl;
    port_backend_install(&gpio_record);
}

void gpio_backend_remove()
{
    port_backend_install(nullptr);
    clock_fake(nullptr);
    gm = nullptr;
}

int gpio_backend_open_fds()
{
    return open_fds;
}

void gpio_backend_unplug(int err)
{
    unplugged = err;
}
