#include "drivers/port.h"
#include "drivers/port_socket.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/major.h>
#include <linux/ppdev.h>
#include <stdint.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#if __has_include(<sys/io.h>)
#include <sys/io.h>
#define HAVE_SYS_IO 1
#endif

static const PORT_BACKEND *installed = nullptr;

static int sys_open(const char *path, int flags)
{
    return open(path, flags);
}

static int sys_close(int fd)
{
    return close(fd);
}

int port_holder = 0;

// i2c-dev's character major (Documentation/admin-guide/devices.txt); the kernel's header is not exported
static const unsigned I2C_DEV_MAJOR = 89;

// A write lock on [start, start + len) of the device node (len 0: all of it), so that a
// second daemon cannot drive the same display; EBUSY with port_holder when another has it.
static int claim(int fd, off_t start, off_t len)
{
    // only the display's own node: any other device (/dev/null standing in for one) is shared
    struct stat st;
    if (fstat(fd, &st) != 0 || (S_ISCHR(st.st_mode) && major(st.st_rdev) != PP_MAJOR && major(st.st_rdev) != I2C_DEV_MAJOR))
        return 0;
    struct flock fl;
    memset(&fl, 0, sizeof fl);
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = start;
    fl.l_len = len;
    if (fcntl(fd, F_SETLK, &fl) == 0)
        return 0;
    if (errno != EACCES && errno != EAGAIN)
        return 0;  // a node that takes no lock is driven as before
    struct flock probe = fl;
    port_holder = fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK ? (int)probe.l_pid : 0;
    errno = EBUSY;
    return -1;
}

static int sys_ioctl(int fd, unsigned long request, void *arg)
{
    // before the kernel's claim, which would wait for the other holder
    if (request == PPCLAIM && claim(fd, 0, 0) != 0)
        return -1;
    // one byte per slave address: two displays on one bus are two claims
    if ((request == I2C_SLAVE || request == I2C_SLAVE_FORCE) && claim(fd, (off_t)(uintptr_t)arg, 1) != 0)
        return -1;
    return ioctl(fd, request, arg);
}

#ifdef HAVE_SYS_IO
static int sys_ioperm(unsigned long from, unsigned long num, int turn_on)
{
    return ioperm(from, num, turn_on);
}

static int sys_iopl(int level)
{
    return iopl(level);
}

static void sys_outb(unsigned char value, unsigned short port)
{
    outb(value, port);
}

static unsigned char sys_inb(unsigned short port)
{
    return inb(port);
}
#else
static int sys_ioperm(unsigned long, unsigned long, int)
{
    errno = ENOSYS;
    return -1;
}

static int sys_iopl(int)
{
    errno = ENOSYS;
    return -1;
}

static void sys_outb(unsigned char, unsigned short)
{
}

static unsigned char sys_inb(unsigned short)
{
    return 0xff;
}
#endif

static bool is_socket(const char *path)
{
    struct stat st;
    return path && stat(path, &st) == 0 && S_ISSOCK(st.st_mode);
}

const PORT_BACKEND *port_backend(const char *path)
{
    if (installed)
        return installed;
    if (port_socket && is_socket(path))
        return port_socket;
    return &port_system;
}

int port_gone(int err)
{
    return err == ENODEV || err == EIO || err == ENXIO || err == ETIMEDOUT;
}

void port_backend_install(const PORT_BACKEND *b)
{
    installed = b;
}

const PORT_BACKEND port_system = {
    "system",
    sys_open,
    sys_close,
    sys_ioctl,
    sys_ioperm,
    sys_iopl,
    sys_outb,
    sys_inb,
};

// The simulator socket backend plugs in here.
const PORT_BACKEND *port_socket = &port_socket_backend;
