#include "drivers/port.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/ppdev.h>
#include <signal.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace {

// A node of our own in place of a device: the lock works on any file.
struct Node {
    Node()
    {
        char tmpl[] = "/tmp/velmora-port-test.XXXXXX";
        int fd = mkstemp(tmpl);
        EXPECT_GE(fd, 0);
        close(fd);
        path = tmpl;
    }
    ~Node() { unlink(path.c_str()); }
    std::string path;
};

// Another process that holds [start, start + len) of the node until it is killed.
pid_t hold(const std::string &path, off_t start, off_t len)
{
    int ready[2];
    EXPECT_EQ(pipe(ready), 0);
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open(path.c_str(), O_RDWR);
        struct flock fl;
        memset(&fl, 0, sizeof fl);
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        fl.l_start = start;
        fl.l_len = len;
        char ok = fcntl(fd, F_SETLK, &fl) == 0 ? 'y' : 'n';
        (void)!write(ready[1], &ok, 1);
        pause();
        _exit(0);
    }
    close(ready[1]);
    char ok = 0;
    EXPECT_EQ(read(ready[0], &ok, 1), 1);
    EXPECT_EQ(ok, 'y');
    close(ready[0]);
    return pid;
}

void stop(pid_t pid)
{
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

}  // namespace

TEST(Port, SecondClaimOfTheParallelPortNamesTheHolder)
{
    Node node;
    pid_t other = hold(node.path, 0, 0);
    int fd = port_system.open(node.path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    port_holder = 0;
    errno = 0;
    EXPECT_EQ(port_system.ioctl(fd, PPCLAIM, nullptr), -1);
    EXPECT_EQ(errno, EBUSY);
    EXPECT_EQ(port_holder, other);
    stop(other);
    // once it has gone the claim reaches the kernel (which knows no PPCLAIM on a plain file)
    errno = 0;
    EXPECT_EQ(port_system.ioctl(fd, PPCLAIM, nullptr), -1);
    EXPECT_EQ(errno, ENOTTY);
    port_system.close(fd);
}

TEST(Port, I2cClaimsOneAddressOfTheBus)
{
    Node node;
    pid_t other = hold(node.path, 0x27, 1);
    int fd = port_system.open(node.path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    port_holder = 0;
    errno = 0;
    EXPECT_EQ(port_system.ioctl(fd, I2C_SLAVE, (void *)(uintptr_t)0x27), -1);
    EXPECT_EQ(errno, EBUSY);
    EXPECT_EQ(port_holder, other);
    // another display on the same bus is free
    errno = 0;
    EXPECT_EQ(port_system.ioctl(fd, I2C_SLAVE, (void *)(uintptr_t)0x3f), -1);
    EXPECT_EQ(errno, ENOTTY);
    stop(other);
    port_system.close(fd);
}
