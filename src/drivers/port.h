// Port access: the primitive operations the parallel-port and I2C layers use,
// as one record of function pointers chosen when a port is opened. The system
// backend speaks to the kernel (ppdev, i2c-dev, raw port I/O); tests install their own.
#pragma once

typedef struct PORT_BACKEND {
    const char *name;
    // Device access, with the semantics of open(2), close(2) and ioctl(2):
    // the PP* requests of linux/ppdev.h and I2C_SLAVE/I2C_SMBUS/I2C_FUNCS/I2C_RDWR of linux/i2c-dev.h.
    int (*open)(const char *path, int flags);
    int (*close)(int fd);
    int (*ioctl)(int fd, unsigned long request, void *arg);
    // Raw x86 port I/O (fails with ENOSYS where the platform has none).
    int (*ioperm)(unsigned long from, unsigned long num, int turn_on);
    int (*iopl)(int level);
    void (*outb)(unsigned char value, unsigned short port);
    unsigned char (*inb)(unsigned short port);
} PORT_BACKEND;

/// The process that holds the display, learnt when PPCLAIM or I2C_SLAVE failed with EBUSY
/// (the lock on the device node, or the simulator's answer); 0 when unknown.
extern int port_holder;

/// The kernel's interfaces; PPCLAIM and I2C_SLAVE also lock the device node (the slave's
/// byte of it for I2C) against a second daemon.
extern const PORT_BACKEND port_system;
/// The simulated display's socket protocol (port_socket.cpp), used when a Port names a UNIX socket.
extern const PORT_BACKEND *port_socket;

/// Backend for a port: the installed test backend, else the socket backend for a UNIX socket path, else the system.
const PORT_BACKEND *port_backend(const char *path);
/// Non-zero for the errors of a device that has gone away: ENODEV, EIO, ENXIO (a USB
/// adapter unplugged, an expander that no longer answers) or ETIMEDOUT (a simulator that hangs).
int port_gone(int err);
/// Tests: use b for every port opened from now on; null restores the normal choice.
void port_backend_install(const PORT_BACKEND *b);
