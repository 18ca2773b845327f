// The simulator socket backend: ppdev and i2c-dev requests against velmora-sim's
// server, and peers that vanish, hang or speak something else.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <linux/ppdev.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "core/clock.h"
#include "drivers/port.h"
#include "drivers/port_socket.h"
#include "sim/protocol.h"
#include "sim/server.h"

namespace {

// Runs the socket port backend against two kinds of peer: Server, a simulator on its own thread,
// and FakePeer, which answers only the greeting. Requests go through this function table, with the
// ioctl numbers and structures used on the real devices, so results, errno values and elapsed
// times can be compared with the expected ones. Both peers live in this process and are joined in
// their destructors. The clock and the request time-out are shared settings, which the tests that
// change them put back before they end.
const PORT_BACKEND *io = &port_socket_backend;

// velmora-sim's server on its own thread, on a socket in a private directory.
struct Server {
    std::string dir, path;
    SIM_DEVICE dev;
    SIM_SERVER srv;
    // Written by the test's thread and read by the loop's, hence atomic.
    std::atomic<bool> stop{false};
    std::thread loop;

    // Sets up the device and opens the socket before the thread starts, so a test can connect as
    // soon as the constructor returns. An i2c_rate of 0 makes the bus untimed.
    explicit Server(int bus, uint32_t i2c_rate = 100000)
    {
        // mkdtemp writes the generated name over the X's, so this must be a writable array and not
        // a string literal.
        char tmpl[] = "/tmp/velmora-sock-XXXXXX";
        dir = mkdtemp(tmpl);
        path = dir + "/lcd.sock";
        sim_lcd_init(&dev.lcd, 20, 4, 1, nullptr);
        SIM_WIRING w = bus == SIM_BUS_I2C ? sim_wiring_i2c() : sim_wiring_parport(8);
        sim_dev_init(&dev, bus, 8, &w, 0x27);
        dev.x.bit_rate = i2c_rate;
        std::string err;
        // An ASSERT cannot be used in a constructor, because it returns from the function; a
        // failed open is recorded and construction goes on.
        EXPECT_EQ(sim_server_open(&srv, &dev, path.c_str(), &err), 0) << err;
        loop = std::thread([this] {
            while (!stop)
                sim_server_poll(&srv, 10, -1, nullptr);
        });
    }
    // The thread must be joined before the server closes, or it could still be polling it. rmdir
    // removes only an empty directory, so it comes last.
    ~Server()
    {
        stop = true;
        loop.join();
        sim_server_close(&srv);
        rmdir(dir.c_str());
    }
};

// A peer that answers the greeting and then does what the test asks: nothing, or hang up.
struct FakePeer {
    std::string dir, path;
    int lfd = -1;
    std::thread t;

    // Serves a single connection. answer_hello chooses between a well-formed reply and foreign
    // bytes; hang_up chooses between closing straight after the greeting and staying connected in
    // silence.
    FakePeer(bool answer_hello, bool hang_up)
    {
        char tmpl[] = "/tmp/velmora-sock-XXXXXX";
        dir = mkdtemp(tmpl);
        path = dir + "/lcd.sock";
        lfd = socket(AF_UNIX, SOCK_STREAM, 0);
        struct sockaddr_un sa = {};
        sa.sun_family = AF_UNIX;
        // sa starts zeroed and the last byte is never copied to, so the path stays NUL-terminated.
        strncpy(sa.sun_path, path.c_str(), sizeof sa.sun_path - 1);
        EXPECT_EQ(bind(lfd, (struct sockaddr *)&sa, sizeof sa), 0);
        listen(lfd, 1);
        t = std::thread([this, answer_hello, hang_up] {
            int c = accept(lfd, nullptr, nullptr);
            uint8_t req[16];
            // MSG_WAITALL collects the whole 16-byte greeting even if it arrives in pieces; a
            // shorter result means the client left, and nothing is answered.
            if (recv(c, req, sizeof req, MSG_WAITALL) == 16) {
                // a well-formed reply, or eight bytes of something else
                uint8_t rep[8] = {answer_hello ? (uint8_t)0x01 : (uint8_t)'H', 0, 0, 0, 1, 0, 0, 0};
                // The text is exactly eight characters, so it fills the reply without its
                // terminating NUL.
                if (!answer_hello)
                    memcpy(rep, "HTTP/1.0", 8);
                send(c, rep, sizeof rep, MSG_NOSIGNAL);
            }
            if (!hang_up) {
                char buf[4096];
                // Swallows requests without answering until the client closes its end. A test
                // using a silent peer must therefore close its descriptor before the peer is
                // destroyed, or the join would wait forever.
                while (recv(c, buf, sizeof buf, 0) > 0) {
                }
            }
            close(c);
        });
    }
    ~FakePeer()
    {
        // Shutting down the listening socket wakes an accept that is still blocked, so the join
        // returns even if no client ever connected.
        shutdown(lfd, SHUT_RDWR);
        t.join();
        close(lfd);
        unlink(path.c_str());
        rmdir(dir.c_str());
    }
};

// Clears the control bits in mask, then XORs val in, as PPFCONTROL does.
int frob(int fd, unsigned char mask, unsigned char val)
{
    struct ppdev_frob_struct f = {mask, val};
    return io->ioctl(fd, PPFCONTROL, &f);
}

// Issues one SMBus transfer to the address last chosen with I2C_SLAVE. For I2C_SMBUS_BYTE the
// command itself is the byte sent.
int smbus(int fd, int rw, int size, unsigned char cmd, union i2c_smbus_data *d)
{
    struct i2c_smbus_ioctl_data a;
    a.read_write = (__u8)rw;
    a.command = cmd;
    a.size = (__u32)size;
    a.data = d;
    return io->ioctl(fd, I2C_SMBUS, &a);
}

}  // namespace

// The choice follows what the path is, not how it is spelled: a character device and the directory
// holding the socket both get the system backend.
TEST(PortSocket, ChosenForASocketPath)
{
    Server s(SIM_BUS_PARPORT);
    EXPECT_EQ(port_backend(s.path.c_str()), &port_socket_backend);
    EXPECT_EQ(port_backend("/dev/null"), &port_system);
    EXPECT_EQ(port_backend(s.dir.c_str()), &port_system);
}

TEST(PortSocket, ParallelPortRegistersAndExclusiveClaim)
{
    Server s(SIM_BUS_PARPORT);
    int fd = io->open(s.path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0) << strerror(errno);
    ASSERT_EQ(io->ioctl(fd, PPCLAIM, nullptr), 0);

    unsigned char v = 0x5a, r = 0;
    EXPECT_EQ(io->ioctl(fd, PPWDATA, &v), 0);
    EXPECT_EQ(io->ioctl(fd, PPRDATA, &r), 0);
    EXPECT_EQ(r, 0x5a);  // data lines driven by the port read back as written
    EXPECT_EQ(frob(fd, 0x0f, 0x05), 0);
    EXPECT_EQ(io->ioctl(fd, PPRCONTROL, &r), 0);
    EXPECT_EQ(r, 0x05);  // (0x0c & ~0x0f) ^ 0x05
    int input = 1;
    EXPECT_EQ(io->ioctl(fd, PPDATADIR, &input), 0);
    EXPECT_EQ(io->ioctl(fd, PPRCONTROL, &r), 0);
    // Turning the data lines to input shows up as bit 0x20 in the control register, on top of the
    // 0x05 set before.
    EXPECT_EQ(r, 0x25);
    EXPECT_EQ(io->ioctl(fd, PPRSTATUS, &r), 0);
    EXPECT_EQ(r & 0x07, 0);

    // a second client cannot claim the port, nor read it, until the first lets go
    int fd2 = io->open(s.path.c_str(), O_RDWR);
    // Opening is not exclusive; only the claim is.
    ASSERT_GE(fd2, 0);
    errno = 0;
    EXPECT_EQ(io->ioctl(fd2, PPCLAIM, nullptr), -1);
    EXPECT_EQ(errno, EBUSY);
    EXPECT_EQ(io->ioctl(fd2, PPRDATA, &r), -1);
    EXPECT_EQ(errno, EBUSY);
    EXPECT_EQ(io->ioctl(fd, PPRELEASE, nullptr), 0);
    EXPECT_EQ(io->ioctl(fd2, PPCLAIM, nullptr), 0);

    EXPECT_EQ(io->ioctl(fd, 0x1234, nullptr), -1);
    EXPECT_EQ(errno, ENOTTY);
    EXPECT_EQ(io->ioctl(fd, I2C_SLAVE, (void *)0x27), -1);  // no I2C on a parallel port
    EXPECT_EQ(errno, ENOTTY);
    EXPECT_EQ(io->close(fd), 0);
    EXPECT_EQ(io->close(fd2), 0);
    // Nothing is opened after the close, so this number must be reported as a bad descriptor.
    EXPECT_EQ(io->ioctl(fd, PPRDATA, &r), -1);
    EXPECT_EQ(errno, EBADF);
}

// Of the eight cases only two leave bytes in the stream: byte data gives 0x01 0x5a, the two-byte
// block gives 0x01 0x02 0x41 0x01. Quick writes carry no data, and refused transfers must add
// nothing.
TEST(PortSocket, I2CTransfersAreAcknowledgedOnlyByTheExpander)
{
    Server s(SIM_BUS_I2C);
    int fd = io->open(s.path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    union i2c_smbus_data d;

    struct Case {
        int addr, size, rw, count, result, err;
    } cases[] = {
        {0x27, I2C_SMBUS_QUICK, I2C_SMBUS_WRITE, 0, 0, 0},
        {0x26, I2C_SMBUS_QUICK, I2C_SMBUS_WRITE, 0, -1, ENXIO},
        {0x27, I2C_SMBUS_BYTE_DATA, I2C_SMBUS_WRITE, 0, 0, 0},
        {0x27, I2C_SMBUS_BLOCK_DATA, I2C_SMBUS_WRITE, 2, 0, 0},
        {0x27, I2C_SMBUS_BLOCK_DATA, I2C_SMBUS_WRITE, 33, -1, EINVAL},
        {0x27, I2C_SMBUS_BLOCK_DATA, I2C_SMBUS_WRITE, 0, -1, EINVAL},
        {0x27, I2C_SMBUS_BYTE_DATA, I2C_SMBUS_READ, 0, -1, EOPNOTSUPP},
        {0x27, I2C_SMBUS_WORD_DATA, I2C_SMBUS_WRITE, 0, -1, EOPNOTSUPP},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "addr " << c.addr << " size " << c.size << " count " << c.count);
        // Choosing an address does not probe it: 0x26 is accepted here and fails only at the
        // transfer.
        ASSERT_EQ(io->ioctl(fd, I2C_SLAVE, (void *)(uintptr_t)c.addr), 0);
        if (c.size == I2C_SMBUS_BLOCK_DATA) {
            // The first element of an SMBus block is its length, valid from 1 to 32, so 0 and 33
            // lie just outside on either side.
            d.block[0] = (__u8)c.count;
            d.block[1] = 0x41;
            d.block[2] = 0x01;
        } else {
            d.byte = 0x5a;
        }
        errno = 0;
        EXPECT_EQ(smbus(fd, c.rw, c.size, 0x01, &d), c.result);
        if (c.result < 0) {
            EXPECT_EQ(errno, c.err);
        }
    }
    // Addresses have 7 bits, so 0x80 is the first value out of range.
    EXPECT_EQ(io->ioctl(fd, I2C_SLAVE, (void *)0x80), -1);
    EXPECT_EQ(errno, EINVAL);
    io->close(fd);
    // bytes reach the outputs in order: byte data twice, then the block's command, count and bytes
    EXPECT_EQ(std::vector<uint8_t>(s.dev.x.stream.begin(), s.dev.x.stream.end()),
              (std::vector<uint8_t>{0x01, 0x5a, 0x01, 0x02, 0x41, 0x01}));
}

// Sends one message through I2C_RDWR, which returns the number of messages done, so success is 1
// and not 0. bytes is taken by value because i2c_msg needs a writable buffer.
int rdwr(int fd, int addr, int flags, std::vector<uint8_t> bytes)
{
    struct i2c_msg m;
    m.addr = (__u16)addr;
    m.flags = (__u16)flags;
    m.len = (__u16)bytes.size();
    m.buf = bytes.data();
    struct i2c_rdwr_ioctl_data d = {&m, 1};
    return io->ioctl(fd, I2C_RDWR, &d);
}

TEST(PortSocket, PlainI2CWritesOnlyWhereTheServerOffersThem)
{
    Server s(SIM_BUS_I2C);
    int fd = io->open(s.path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    unsigned long funcs = 0;
    ASSERT_EQ(io->ioctl(fd, I2C_FUNCS, &funcs), 0);
    EXPECT_TRUE(funcs & I2C_FUNC_I2C);
    EXPECT_TRUE(funcs & I2C_FUNC_SMBUS_WRITE_BLOCK_DATA);
    ASSERT_EQ(io->ioctl(fd, I2C_SLAVE, (void *)0x27), 0);
    EXPECT_EQ(rdwr(fd, 0x27, 0, {0x14, 0x54, 0x14}), 1);
    // The address comes from the message and leaves the one selected with I2C_SLAVE alone, which
    // the SMBus write below relies on.
    EXPECT_EQ(rdwr(fd, 0x26, 0, {0x01}), -1);  // another address: nobody answers
    EXPECT_EQ(errno, ENXIO);
    EXPECT_EQ(rdwr(fd, 0x27, 0, std::vector<uint8_t>(SIMP_WRITE_MAX + 1, 0)), -1);  // more than one request carries
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(rdwr(fd, 0x27, I2C_M_RD, {0}), -1);
    EXPECT_EQ(errno, EINVAL);
    union i2c_smbus_data d;
    d.byte = 0x5a;
    EXPECT_EQ(smbus(fd, I2C_SMBUS_WRITE, I2C_SMBUS_BYTE_DATA, 0x01, &d), 0) << "still the slave selected before";
    io->close(fd);
    // Three bytes of the plain write, then command and value of the SMBus write; the three refused
    // requests left no trace.
    EXPECT_EQ(std::vector<uint8_t>(s.dev.x.stream.begin(), s.dev.x.stream.end()),
              (std::vector<uint8_t>{0x14, 0x54, 0x14, 0x01, 0x5a}));

    // a server from before plain writes: SMBus only, and no request it would not know
    FakePeer old(true, false);
    // This peer answers nothing after the greeting, so both results below must be settled on the
    // client's side; a request actually sent would end in a time-out instead of EOPNOTSUPP.
    fd = io->open(old.path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(io->ioctl(fd, I2C_FUNCS, &funcs), 0);
    EXPECT_FALSE(funcs & I2C_FUNC_I2C);
    EXPECT_EQ(rdwr(fd, 0x27, 0, {0x01}), -1);
    EXPECT_EQ(errno, EOPNOTSUPP);
    io->close(fd);
}

// Reads the clock seam, so it follows the fake clock while one is set.
long long fake_us()
{
    struct timeval tv;
    clock_now(&tv);
    return (long long)tv.tv_sec * 1000000 + tv.tv_usec;
}

// Reads the system's monotonic clock directly, untouched by clock_fake.
long long mono_us()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000000 + ts.tv_nsec / 1000;
}

// An I2C transfer returns once the bus has carried it, as a blocking i2c-dev ioctl does:
// at 100 kHz 10 us a bit, the address 10 bits with the start, 9 a byte, 1 the stop.
TEST(PortSocket, I2CTransfersTakeTheirBusTime)
{
    Server s(SIM_BUS_I2C);
    struct timeval t0 = {1000, 0};
    clock_fake(&t0);
    int fd = io->open(s.path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    union i2c_smbus_data d;
    d.byte = 0x5a;
    // The longest block SMBus allows. As d is a union, 32 is also the value the byte-data case
    // sends; the timing depends only on lengths.
    d.block[0] = 32;

    struct Case {
        int addr, size, result;
        // Expected bus time: 10 address bits, 9 for each byte and 1 stop bit, at 10 us each. Byte
        // data is 10 + 2 * 9 + 1 = 29 bits or 290 us; the full block is 10 + 34 * 9 + 1 = 317 bits
        // or 3170 us.
        long long us;
    } cases[] = {
        {0x27, I2C_SMBUS_QUICK, 0, 110},
        {0x26, I2C_SMBUS_QUICK, -1, 110},  // not acknowledged: the address was still sent
        {0x27, I2C_SMBUS_BYTE, 0, 200},
        {0x27, I2C_SMBUS_BYTE_DATA, 0, 290},
        {0x27, I2C_SMBUS_BLOCK_DATA, 0, 3170},  // command, count and 32 bytes
        {0x27, I2C_SMBUS_BLOCK_DATA, 0, 3170},  // right after the last: no extra wait
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "addr " << c.addr << " size " << c.size);
        ASSERT_EQ(io->ioctl(fd, I2C_SLAVE, (void *)(uintptr_t)c.addr), 0);
        long long before = fake_us();
        EXPECT_EQ(smbus(fd, I2C_SMBUS_WRITE, c.size, 0x01, &d), c.result);
        // Exact equality is possible because the fake clock moves only when it is advanced, not
        // with real time.
        EXPECT_EQ(fake_us() - before, c.us);
    }
    clock_fake(nullptr);

    // on the real clock, too: four blocks cannot return before 12.68 ms
    ASSERT_EQ(io->ioctl(fd, I2C_SLAVE, (void *)0x27), 0);
    long long start = mono_us();
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(smbus(fd, I2C_SMBUS_WRITE, I2C_SMBUS_BLOCK_DATA, 0x01, &d), 0);
    EXPECT_GE(mono_us() - start, 4 * 3170);
    io->close(fd);

    // an untimed bus has nothing to wait for
    Server u(SIM_BUS_I2C, 0);
    clock_fake(&t0);
    fd = io->open(u.path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(io->ioctl(fd, I2C_SLAVE, (void *)0x27), 0);
    EXPECT_EQ(smbus(fd, I2C_SMBUS_WRITE, I2C_SMBUS_BLOCK_DATA, 0x01, &d), 0);
    // Still the starting 1000 s: the transfer did not advance the clock at all.
    EXPECT_EQ(fake_us(), 1000LL * 1000000);
    io->close(fd);
    clock_fake(nullptr);
}

TEST(PortSocket, VanishedPeerFailsWithoutSignalOrWait)
{
    FakePeer p(true, true);
    port_socket_timeout(2000);
    int fd = io->open(p.path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    // Real time for the peer's thread to answer the greeting and close its end.
    usleep(50000);  // the peer has hung up
    unsigned char v = 1;
    int r = 0;
    // Up to two writes may still succeed before the loss is noticed; the third must fail at the
    // latest.
    for (int i = 0; i < 3 && r == 0; i++)
        r = io->ioctl(fd, PPWDATA, &v);  // no SIGPIPE: this test would die of it
    EXPECT_EQ(r, -1);
    EXPECT_EQ(errno, ENODEV);
    EXPECT_EQ(io->ioctl(fd, PPRDATA, &v), -1);
    EXPECT_EQ(errno, ENODEV);
    // Closing succeeds even though the connection is already dead.
    EXPECT_EQ(io->close(fd), 0);
    port_socket_timeout(1000);
}

TEST(PortSocket, SilentPeerTimesOutOnceThenFailsFast)
{
    // the time-outs read the clock seam: a fake clock standing still must not make them endless
    for (int fake = 0; fake < 2; fake++) {
        SCOPED_TRACE(fake ? "fake clock" : "real clock");
        struct timeval still = {1000, 0};
        clock_fake(fake ? &still : nullptr);
        FakePeer p(true, false);
        port_socket_timeout(200);
        int fd = io->open(p.path.c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        unsigned char v;
        struct timespec t0, t1, t2;
        // Taken from the monotonic clock directly, so the real wait is measured in the fake-clock
        // round too.
        clock_gettime(CLOCK_MONOTONIC, &t0);
        EXPECT_EQ(io->ioctl(fd, PPRDATA, &v), -1);
        EXPECT_EQ(errno, ETIMEDOUT);
        clock_gettime(CLOCK_MONOTONIC, &t1);
        // After one time-out the connection counts as lost: the next request gets ENODEV at once
        // instead of waiting another 200 ms.
        EXPECT_EQ(io->ioctl(fd, PPRSTATUS, &v), -1);
        EXPECT_EQ(errno, ENODEV);
        clock_gettime(CLOCK_MONOTONIC, &t2);
        double first = (double)(t1.tv_sec - t0.tv_sec) + (double)(t1.tv_nsec - t0.tv_nsec) / 1e9;
        double second = (double)(t2.tv_sec - t1.tv_sec) + (double)(t2.tv_nsec - t1.tv_nsec) / 1e9;
        // Slightly under the 200 ms time-out to allow for rounding, with a generous upper bound
        // for a loaded machine.
        EXPECT_GE(first, 0.19);
        EXPECT_LT(first, 1.0);
        EXPECT_LT(second, 0.05);
        io->close(fd);
        port_socket_timeout(1000);
    }
    clock_fake(nullptr);
}

TEST(PortSocket, OpenFailsForOtherPeersAndMissingSockets)
{
    {
        FakePeer p(false, true);
        errno = 0;
        // The greeting is checked inside open, so a foreign peer is turned away before any request
        // is made.
        EXPECT_EQ(io->open(p.path.c_str(), O_RDWR), -1);
        EXPECT_EQ(errno, EPROTO);
    }
    errno = 0;
    EXPECT_EQ(io->open("/tmp/velmora-no-such-socket", O_RDWR), -1);
    EXPECT_EQ(errno, ENOENT);
    // Longer than sun_path can hold, so it must be refused rather than cut short to some other
    // path.
    EXPECT_EQ(io->open(std::string(200, 'x').c_str(), O_RDWR), -1);
    EXPECT_EQ(errno, ENAMETOOLONG);
}
