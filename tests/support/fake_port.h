// A recording port backend for the parallel-port and I2C layer tests: every
// primitive operation is logged as one line of text, reads return set values,
// and single operations can be made to fail with a chosen errno.
#pragma once
#include <string>
#include <vector>

struct FakePort {
    std::vector<std::string> log;                                         // "open /dev/parport0 rw", "PPFCONTROL 02 00", "outb 0c 37a", ...
    std::string device;                                                   // the one path open() accepts
    unsigned char data = 0, status = 0, control = 0;                      // what reads return
    int fail_open = 0, fail_claim = 0, fail_release = 0, fail_close = 0;  // errno to fail with, 0 none
    int fail_ioperm = 0, fail_iopl = 0, fail_slave = 0, fail_smbus = 0;
    int open_fds = 0;  // descriptors handed out and not closed
    long funcs = -1;   // what I2C_FUNCS reports; -1: the request fails (ENOTTY)
};

/// Installs the fake as the port backend (a fresh state); returns it.
FakePort &fake_port_install(const std::string &device);
/// Restores the normal backend choice.
void fake_port_remove();
/// The log lines that start with prefix.
std::vector<std::string> fake_port_lines(const std::string &prefix);
