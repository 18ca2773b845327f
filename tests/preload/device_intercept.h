/* The interception an LD_PRELOAD library needs to stand in for one device node:
 * open and open64 of a path the library claims give a descriptor of /dev/null (a
 * real one keeps the number unique and closable), ioctl on that descriptor goes to
 * the library, and its close tells the library first. Everything else reaches libc.
 * One such device is open at a time; a second open fails with EBUSY.
 *
 * Plain C, so that a library written in C with no C++ runtime can use it too.
 * Include it in the library's only source file, which defines the four hooks below
 * (static, at file scope). */
#ifndef VELMORA_DEVICE_INTERCEPT_H
#define VELMORA_DEVICE_INTERCEPT_H

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <sys/ioctl.h>
#include <sys/types.h>
#include <unistd.h>

static int (*real_open)(const char *, int, ...);
static int (*real_close)(int);
static int (*real_ioctl)(int, unsigned long, ...);

/* The open device's descriptor, or -1. */
static int device_fd = -1;

/* Nonzero when open(path) is to open the device. */
static int device_claims(const char *path);
/* The device at path was just opened as device_fd. */
static void device_opened(const char *path);
/* device_fd is about to be closed. */
static void device_closing(void);
/* An ioctl on device_fd: what ioctl returns. */
static int device_ioctl(unsigned long request, void *arg);

#ifdef DEVICE_INTERCEPT_SECOND
/* A second descriptor the library hands out itself from an ioctl of the device (a GPIO
 * line request): the library sets device_fd2, and its ioctls and close reach the library. */
static int device_fd2 = -1;
static int device_ioctl2(unsigned long request, void *arg);
static void device_closing2(void);
#endif

static void resolve(void)
{
    if (!real_open) {
        real_open = (int (*)(const char *, int, ...))dlsym(RTLD_NEXT, "open");
        real_close = (int (*)(int))dlsym(RTLD_NEXT, "close");
        real_ioctl = (int (*)(int, unsigned long, ...))dlsym(RTLD_NEXT, "ioctl");
    }
}

#ifdef __cplusplus
extern "C" {
#endif

int open(const char *path, int flags, ...)
{
    mode_t mode = 0;
    /* the mode is passed only with flags that may create a file (as fcntl.h has it) */
    if ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list ap;
        va_start(ap, flags);
        mode = (mode_t)va_arg(ap, int);
        va_end(ap);
    }
    resolve();
    if (!device_claims(path))
        return real_open(path, flags, mode);
    if (device_fd >= 0) {
        errno = EBUSY;
        return -1;
    }
    device_fd = real_open("/dev/null", O_RDWR);
    if (device_fd >= 0)
        device_opened(path);
    return device_fd;
}

/* The same function under its large-file name. */
int open64(const char *path, int flags, ...) __attribute__((alias("open")));

int close(int fd)
{
    resolve();
    if (fd >= 0 && fd == device_fd) {
        device_closing();
        device_fd = -1;
    }
#ifdef DEVICE_INTERCEPT_SECOND
    if (fd >= 0 && fd == device_fd2) {
        device_closing2();
        device_fd2 = -1;
    }
#endif
    return real_close(fd);
}

int ioctl(int fd, unsigned long request, ...)
{
    va_list ap;
    va_start(ap, request);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    resolve();
#ifdef DEVICE_INTERCEPT_SECOND
    if (fd >= 0 && fd == device_fd2)
        return device_ioctl2(request, arg);
#endif
    if (fd < 0 || fd != device_fd)
        return real_ioctl(fd, request, arg);
    return device_ioctl(request, arg);
}

#ifdef __cplusplus
}
#endif

#endif
