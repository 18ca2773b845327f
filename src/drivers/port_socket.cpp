/*
 * Carries port operations over a UNIX stream socket to a simulated display, so that a driver
 * issues its ppdev, i2c-dev and GPIO ioctls as it would to the kernel. sock_open connects and
 * agrees on the protocol version; sock_ioctl then turns each supported ioctl into one or more
 * calls of request(), which sends a message and waits, within a time limit, for a reply if the op
 * has one. The tables indexed by descriptor number hold its state, features, selected slave and
 * GPIO line count. A broken or silent connection goes through vanish(), which marks the descriptor
 * dead until sock_close. I2C transfers also wait out the bus time the server reports.
 */
#include "drivers/port_socket.h"
#include "core/hot.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/gpio.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <linux/ppdev.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <vector>

#include "core/clock.h"
#include "drivers/udelay.h"
#include "sim/protocol.h"

enum { FD_NONE = 0,
       FD_LIVE,
       FD_DEAD };
// A GPIO line request shares its chip's connection: it is a duplicate of that descriptor.
enum { GPIO_REQUEST_MAX = 16 };

// Per descriptor: ours and live, ours but gone (kept open until close), or not ours.
static std::vector<char> FdState;
// Per descriptor: the server's SIMP_FEAT_* bits and the slave last selected (-1 none).
static std::vector<uint8_t> FdFeatures;
static std::vector<int> FdSlave;

static void set_peer(int fd, uint8_t features, int slave)
{
    if (fd < 0)
        return;
    // Both tables are only resized here, together, so the size of one stands for the other.
    if ((size_t)fd >= FdFeatures.size()) {
        FdFeatures.resize((size_t)fd + 1, 0);
        FdSlave.resize((size_t)fd + 1, -1);
    }
    FdFeatures[fd] = features;
    FdSlave[fd] = slave;
}
static std::vector<char> FdLines;  // lines of the GPIO request a descriptor is, 0 for others
// Milliseconds allowed for connecting, for sending a request and for receiving its reply, each
// counted afresh, so one request with a reply may take about twice this.
static int TimeoutMs = 1000;

// Deadlines come from clock_now, so a fake clock governs them too. Microseconds are truncated: 2 s
// and 345678 us give 2345.
static long long mono_ms()
{
    struct timeval tv;
    clock_now(&tv);
    return (long long)tv.tv_sec * 1000 + tv.tv_usec / 1000;
}

// A negative number or one past the table counts as FD_NONE, so callers need no range check of
// their own.
static int state_of(int fd)
{
    return fd >= 0 && (size_t)fd < FdState.size() ? (int)FdState[fd] : (int)FD_NONE;
}

static void set_state(int fd, int st)
{
    if (fd < 0)
        return;
    if ((size_t)fd >= FdState.size())
        FdState.resize((size_t)fd + 1, FD_NONE);
    FdState[fd] = (char)st;
}

// The peer is gone: every later operation fails at once instead of waiting again.
static int vanish(int fd, int err)
{
    set_state(fd, FD_DEAD);
    // This ends the connection itself, so a GPIO chip and its line descriptors lose it together.
    // Only fd is marked dead; the others notice at their next request. The descriptor stays open
    // so that its number cannot be reused before sock_close, and errno is set last because
    // shutdown may change it.
    shutdown(fd, SHUT_RDWR);
    errno = err;
    return -1;
}

// Returns 1 when poll reports anything, which includes a hang-up or error that the caller's next
// socket call then reveals, 0 on time-out and -1 when poll fails. The remaining time is computed
// again on each round, so signals do not prolong the wait.
static int wait_fd(int fd, short events, long long deadline)
{
    for (;;) {
        long long left = deadline - mono_ms();
        if (left <= 0)
            return 0;
        struct pollfd p = {fd, events, 0};
        int r = poll(&p, 1, (int)left);
        if (r > 0)
            return 1;
        if (r == 0)
            return 0;  // poll's own time-out: a fake clock that stands still must not make it endless
        if (errno != EINTR)
            return -1;
    }
}

static int send_all(int fd, const uint8_t *buf, size_t n)
{
    long long deadline = mono_ms() + TimeoutMs;
    size_t done = 0;
    while (done < n) {
        // MSG_NOSIGNAL makes a closed peer an error return instead of a SIGPIPE, which would by
        // default end the process. MSG_DONTWAIT leaves the blocking to wait_fd, where the deadline
        // applies.
        ssize_t w = send(fd, buf + done, n - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (w > 0) {
            done += (size_t)w;
            continue;
        }
        if (w < 0 && errno == EINTR)
            continue;
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (wait_fd(fd, POLLOUT, deadline) <= 0)
                return vanish(fd, ETIMEDOUT);
            continue;
        }
        // Whatever the socket's own error was, the caller sees ENODEV, which port_gone recognises.
        return vanish(fd, ENODEV);
    }
    return 0;
}

// Reads exactly n bytes or gives the connection up. The deadline comes from the caller so that a
// reply's header and payload share one limit.
HOT static int recv_all(int fd, uint8_t *buf, size_t n, long long deadline)
{
    size_t done = 0;
    while (done < n) {
        // The read comes before the wait, so bytes that have already arrived are taken even when
        // the deadline has passed.
        ssize_t r = recv(fd, buf + done, n - done, MSG_DONTWAIT);
        if (r > 0) {
            done += (size_t)r;
            continue;
        }
        // Zero means the peer closed the stream before the message was complete.
        if (r == 0)
            return vanish(fd, ENODEV);
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return vanish(fd, ENODEV);
        if (wait_fd(fd, POLLIN, deadline) <= 0)
            return vanish(fd, ETIMEDOUT);
    }
    return 0;
}

static uint64_t now_ns()
{
    struct timeval tv;
    clock_now(&tv);
    return (uint64_t)tv.tv_sec * 1000000000ULL + (uint64_t)tv.tv_usec * 1000ULL;
}

// One request; for ops with a reply, waits (bounded) for it and returns its value.
HOT static int request(int fd, int op, uint32_t arg, const uint8_t *payload, int len, uint32_t *value,
                       uint8_t *reply_payload = nullptr, int reply_max = 0, uint64_t *sent_ns = nullptr)
{
    if (state_of(fd) == FD_DEAD) {
        errno = ENODEV;
        return -1;
    }
    // The length travels in one byte and buf below has room for SIMP_WRITE_MAX payload bytes, so
    // callers must bound len beforehand.
    SIMP_REQ req = {(uint8_t)op, (uint8_t)len, 0, arg, now_ns()};
    if (sent_ns)
        *sent_ns = req.t_ns;
    uint8_t buf[SIMP_REQ_SIZE + SIMP_WRITE_MAX];
    int n = simp_encode_req(buf, &req, payload);
    if (send_all(fd, buf, (size_t)n) < 0)
        return -1;
    // For these ops success means only that the socket took the bytes; whether the server accepted
    // them is not known here.
    if (!simp_has_reply(op))
        return 0;

    long long deadline = mono_ms() + TimeoutMs;
    uint8_t rb[SIMP_REPLY_SIZE + SIMP_PAYLOAD_MAX];
    if (recv_all(fd, rb, SIMP_REPLY_SIZE, deadline) < 0)
        return -1;
    SIMP_REPLY rep;
    simp_decode_reply(rb, &rep);
    // A reply to another op or an impossible length means the stream is out of step. Nothing marks
    // where the next message starts, so the connection is dropped.
    if (rep.op != op || rep.len > SIMP_PAYLOAD_MAX)
        return vanish(fd, EPROTO);
    if (rep.len && recv_all(fd, rb + SIMP_REPLY_SIZE, rep.len, deadline) < 0)
        return -1;
    // The whole payload has been read by now, so cutting the copy does not disturb the next reply.
    // Bytes beyond a short payload stay as they were, which is why callers clear their buffers
    // first.
    if (reply_payload && reply_max > 0)
        memcpy(reply_payload, rb + SIMP_REPLY_SIZE, rep.len < reply_max ? rep.len : (size_t)reply_max);
    // Stored before the error check because a refused claim carries the holder's process id in
    // value.
    if (value)
        *value = rep.value;
    // The server's refusal is an errno number; the connection stays usable after it.
    if (rep.err) {
        errno = rep.err;
        return -1;
    }
    return 0;
}

// The open flags are ignored. A null path and one that does not fit sun_path with its terminator
// both give ENAMETOOLONG.
static int sock_open(const char *path, int)
{
    struct sockaddr_un sa;
    memset(&sa, 0, sizeof sa);
    sa.sun_family = AF_UNIX;
    if (path == nullptr || strlen(path) >= sizeof sa.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    strncpy(sa.sun_path, path, sizeof sa.sun_path - 1);

    // Non-blocking, so that connect cannot wait beyond the deadline.
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    long long deadline = mono_ms() + TimeoutMs;
    int tries = 0;
    for (;;) {
        if (connect(fd, (struct sockaddr *)&sa, sizeof sa) == 0)
            break;
        int err = errno;
        if (err == EINTR)
            continue;
        if (err == EINPROGRESS) {
            int soerr = 0;
            socklen_t sl = sizeof soerr;
            if (wait_fd(fd, POLLOUT, deadline) <= 0) {
                close(fd);
                errno = ETIMEDOUT;
                return -1;
            }
            getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &sl);
            if (soerr == 0)
                break;
            // The count bounds the retries even when a fake clock never reaches the deadline: with
            // 1000 ms the limit is 100, which allows 99 sleeps of 10 ms.
            err = soerr;
        } else if (err == EAGAIN && mono_ms() < deadline && ++tries < TimeoutMs / 10) {
            usleep(10000);  // the listener's backlog is full: try again shortly
            continue;
        }
        close(fd);
        errno = err == EAGAIN ? ETIMEDOUT : err;
        return -1;
    }

    set_state(fd, FD_LIVE);
    uint32_t version = 0;
    SIMP_GEOMETRY g;
    // Cleared so that a server sending a shorter geometry, or none, leaves features at 0.
    memset(&g, 0, sizeof g);
    int r = request(fd, SIMP_HELLO, SIMP_VERSION, nullptr, 0, &version, (uint8_t *)&g, (int)sizeof g);
    int err = r < 0 ? errno : version != SIMP_VERSION ? EPROTO
                                                      : 0;
    if (err) {
        // Forgets the number before it is closed, also when the greeting marked it dead; otherwise
        // an unrelated file that later gets the same number would pass for a socket of this
        // backend.
        set_state(fd, FD_NONE);
        close(fd);
        errno = err;
        return -1;
    }
    // Overwrites what an earlier connection with the same number left behind; no slave is selected
    // yet.
    set_peer(fd, g.features, -1);
    return fd;
}

static int lines_of(int fd)
{
    return fd >= 0 && (size_t)fd < FdLines.size() ? (int)FdLines[fd] : 0;
}

static void set_lines(int fd, int n)
{
    if ((size_t)fd >= FdLines.size())
        FdLines.resize((size_t)fd + 1, 0);
    FdLines[fd] = (char)n;
}

static int sock_close(int fd)
{
    if (state_of(fd) == FD_NONE) {
        errno = EBADF;
        return -1;
    }
    // Only a line descriptor gives its lines back, and only while the connection works. The result
    // is ignored because the descriptor is closed either way. A chip descriptor still open keeps
    // the shared connection alive.
    if (lines_of(fd) && state_of(fd) == FD_LIVE)
        request(fd, SIMP_GPIO_RELEASE, 0, nullptr, 0, nullptr);
    if (fd >= 0)
        set_lines(fd, 0);
    set_state(fd, FD_NONE);
    return close(fd);
}

// Inputs and output levels of a line configuration as SIMP_GPIO_REQUEST and _CONFIG carry them.
static int gpio_config_arg(const struct gpio_v2_line_config *c, int lines, uint32_t *arg)
{
    if (c->num_attrs > GPIO_V2_LINE_NUM_ATTRS_MAX)
        return -1;
    *arg = 0;
    for (int i = 0; i < lines; i++) {
        uint64_t flags = c->flags, value = 0;
        for (unsigned a = 0; a < c->num_attrs; a++) {
            // Mask bits count positions within the request, not line offsets on the chip.
            if (!((c->attrs[a].mask >> i) & 1))
                continue;
            if (c->attrs[a].attr.id == GPIO_V2_LINE_ATTR_ID_FLAGS)
                flags = c->attrs[a].attr.flags;
            else if (c->attrs[a].attr.id == GPIO_V2_LINE_ATTR_ID_OUTPUT_VALUES)
                value = (c->attrs[a].attr.values >> i) & 1;
        }
        // True when both directions are set or neither is; a line must have exactly one.
        if (!(flags & GPIO_V2_LINE_FLAG_OUTPUT) == !(flags & GPIO_V2_LINE_FLAG_INPUT))
            return -1;
        if (flags & GPIO_V2_LINE_FLAG_INPUT)
            *arg |= 1u << i;
        else if (value)
            *arg |= 1u << (16 + i);
    }
    return 0;
}

// The GPIO chip's own ioctls: chip and line info, and the request that gives a line descriptor.
static int gpio_chip(int fd, unsigned long req, void *arg)
{
    uint32_t v = 0;
    // One byte longer than any payload and zeroed, so the text is terminated however much the
    // server sends.
    uint8_t text[SIMP_PAYLOAD_MAX + 1];
    memset(text, 0, sizeof text);
    if (req == GPIO_GET_CHIPINFO_IOCTL) {
        auto *info = (struct gpiochip_info *)arg;
        if (request(fd, SIMP_GPIO_CHIPINFO, 0, nullptr, 0, &v, text, SIMP_PAYLOAD_MAX) < 0)
            return -1;
        memset(info, 0, sizeof *info);
        snprintf(info->name, sizeof info->name, "velmora-sim");
        snprintf(info->label, sizeof info->label, "%.31s", (const char *)text);
        info->lines = v;
        return 0;
    }
    if (req == GPIO_V2_GET_LINEINFO_IOCTL) {
        auto *li = (struct gpio_v2_line_info *)arg;
        // The structure is both input and output, so the offset is saved before the memset.
        unsigned offset = li->offset;
        if (request(fd, SIMP_GPIO_LINEINFO, offset, nullptr, 0, &v, text, SIMP_PAYLOAD_MAX) < 0)
            return -1;
        memset(li, 0, sizeof *li);
        li->offset = offset;
        snprintf(li->name, sizeof li->name, "%.31s", (const char *)text);
        // Bit 0 of the reply means in use and bit 1 output, so 3 is a used output and 0 a free
        // input.
        li->flags = (v & 1 ? GPIO_V2_LINE_FLAG_USED : 0) | (v & 2 ? GPIO_V2_LINE_FLAG_OUTPUT : GPIO_V2_LINE_FLAG_INPUT);
        memset(text, 0, sizeof text);
        // Only a used line is asked for its consumer; for others text is still empty. The call
        // overwrites v, so the flags had to be derived first.
        if ((v & 1) && request(fd, SIMP_GPIO_CONSUMER, offset, nullptr, 0, &v, text, SIMP_PAYLOAD_MAX) < 0)
            return -1;
        snprintf(li->consumer, sizeof li->consumer, "%.31s", (const char *)text);
        return 0;
    }
    auto *r = (struct gpio_v2_line_request *)arg;
    uint32_t cfg;
    uint8_t offsets[GPIO_REQUEST_MAX];
    // The count is checked before gpio_config_arg, which shifts by the line index.
    if (r->num_lines < 1 || r->num_lines > GPIO_REQUEST_MAX || gpio_config_arg(&r->config, (int)r->num_lines, &cfg) < 0) {
        errno = EINVAL;
        return -1;
    }
    for (unsigned i = 0; i < r->num_lines; i++) {
        // The protocol message carries each offset as one byte.
        if (r->offsets[i] > 255) {
            errno = EINVAL;
            return -1;
        }
        offsets[i] = (uint8_t)r->offsets[i];
    }
    int len = (int)strnlen(r->consumer, sizeof r->consumer - 1);
    // The configuration and consumer name fill the second message, so the offsets go ahead in one
    // of their own.
    if (request(fd, SIMP_GPIO_OFFSETS, 0, offsets, (int)r->num_lines, nullptr) < 0 ||
        request(fd, SIMP_GPIO_REQUEST, cfg, (const uint8_t *)r->consumer, len, nullptr) < 0)
        return -1;
    // The duplicate gives the caller a descriptor to close separately, as the kernel's request
    // does. If it cannot be made, the lines just requested are released again.
    int lfd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (lfd < 0) {
        int err = errno;
        request(fd, SIMP_GPIO_RELEASE, 0, nullptr, 0, nullptr);
        errno = err;
        return -1;
    }
    set_state(lfd, FD_LIVE);
    set_lines(lfd, (int)r->num_lines);
    r->fd = lfd;
    return 0;
}

// The line request's ioctls: set and get values, set config.
static int gpio_lines(int fd, unsigned long req, void *arg)
{
    int n = lines_of(fd);
    // One bit per requested line: 4 lines give 0xf. A request has at most 16, so the shift stays
    // in range.
    uint32_t all = (1u << n) - 1, v = 0;
    if (req == GPIO_V2_LINE_SET_CONFIG_IOCTL) {
        uint32_t cfg;
        if (gpio_config_arg((const struct gpio_v2_line_config *)arg, n, &cfg) < 0) {
            errno = EINVAL;
            return -1;
        }
        return request(fd, SIMP_GPIO_CONFIG, cfg, nullptr, 0, nullptr);
    }
    auto *lv = (struct gpio_v2_line_values *)arg;
    // The mask must name at least one line and none beyond the request.
    if ((lv->mask & all) == 0 || (lv->mask & ~(uint64_t)all)) {
        errno = EINVAL;
        return -1;
    }
    // Mask in the low half, levels in the high half: mask 0x3 with bits 0x2 is sent as 0x00020003.
    if (req == GPIO_V2_LINE_SET_VALUES_IOCTL)
        return request(fd, SIMP_GPIO_SET, (uint32_t)lv->mask | (uint32_t)(lv->bits & all) << 16, nullptr, 0, nullptr);
    if (request(fd, SIMP_GPIO_GET, (uint32_t)lv->mask, nullptr, 0, &v) < 0)
        return -1;
    lv->bits = v & lv->mask;
    return 0;
}

// Until the simulated bus has carried the transfer, as i2c-dev's ioctl blocks for it:
// the driver's waits after a write then start where a real bus would let them.
static void wait_bus(uint64_t sent, uint32_t bus_ns)
{
    // Counted from the moment of sending, so the round trip is part of the wait: of a 100 us
    // transfer whose reply took 30 us, 70 us remain.
    uint64_t end = sent + bus_ns, now = now_ns();
    if (bus_ns == 0 || now >= end)
        return;
    if (clock_is_fake()) {
        ndelay((unsigned long)(end - now));  // moves the fake clock by the rest
        return;
    }
    // An absolute end time lets an interrupted sleep resume without growing longer. It was
    // computed from clock_now, so that must read the same clock as CLOCK_MONOTONIC.
    struct timespec ts = {(time_t)(end / 1000000000ULL), (long)(end % 1000000000ULL)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

// For these ops the reply's value is the bus time in nanoseconds. It stays 0 when no reply came,
// so a lost connection adds no wait; errno is kept across the wait for the caller.
HOT static int transfer(int fd, int op, uint32_t arg, const uint8_t *payload, int len)
{
    uint64_t sent = 0;
    uint32_t bus_ns = 0;
    int r = request(fd, op, arg, payload, len, &bus_ns, nullptr, 0, &sent);
    int err = errno;
    wait_bus(sent, bus_ns);
    errno = err;
    return r;
}

static int smbus(int fd, const struct i2c_smbus_ioctl_data *a)
{
    if (a == nullptr) {
        errno = EFAULT;
        return -1;
    }
    if (a->read_write != I2C_SMBUS_WRITE) {
        errno = EOPNOTSUPP;  // the simulated expander is written, never read
        return -1;
    }
    switch (a->size) {
    case I2C_SMBUS_QUICK:
        return transfer(fd, SIMP_I2C_QUICK, 0, nullptr, 0);
    case I2C_SMBUS_BYTE:
        // SMBus send-byte has no separate data, so the byte to send is in command.
        return transfer(fd, SIMP_I2C_BYTE, a->command, nullptr, 0);
    case I2C_SMBUS_BYTE_DATA:
        if (a->data == nullptr)
            break;
        // Command in the low byte, data above it: command 0x40 with data 0x41 becomes 0x4140.
        return transfer(fd, SIMP_I2C_BYTE_DATA, (uint32_t)(a->command | a->data->byte << 8), nullptr, 0);
    case I2C_SMBUS_BLOCK_DATA:
        // block[0] holds the length and the data starts at block[1]. A length outside 1 to
        // I2C_SMBUS_BLOCK_MAX leaves the switch for EINVAL.
        if (a->data == nullptr || a->data->block[0] < 1 || a->data->block[0] > I2C_SMBUS_BLOCK_MAX)
            break;
        return transfer(fd, SIMP_I2C_BLOCK_DATA, a->command, &a->data->block[1], a->data->block[0]);
    default:
        errno = EOPNOTSUPP;
        return -1;
    }
    errno = EINVAL;
    return -1;
}

// One write message of up to one payload, to the slave it names (selected for it and back).
static int plain_write(int fd, const struct i2c_rdwr_ioctl_data *d)
{
    if (!(FdFeatures[fd] & SIMP_FEAT_I2C_WRITE)) {
        errno = EOPNOTSUPP;
        return -1;
    }
    if (d == nullptr || d->msgs == nullptr || d->nmsgs != 1 || (d->msgs[0].flags & I2C_M_RD) || d->msgs[0].len < 1 ||
        d->msgs[0].len > SIMP_WRITE_MAX) {
        errno = EINVAL;
        return -1;
    }
    // slave is -1 before any I2C_SLAVE; the address is then selected for this message and there is
    // nothing to go back to.
    int slave = FdSlave[fd], addr = d->msgs[0].addr;
    if (addr != slave && request(fd, SIMP_I2C_SLAVE, (uint32_t)addr, nullptr, 0, nullptr) < 0)
        return -1;
    int r = transfer(fd, SIMP_I2C_WRITE, 0, d->msgs[0].buf, d->msgs[0].len);
    int err = errno;
    // FdSlave was not changed, so the server must return to that slave or later SMBus writes would
    // reach the wrong one. Failure here is ignored: the caller gets the write's own result and
    // errno.
    if (addr != slave && slave >= 0)
        request(fd, SIMP_I2C_SLAVE, (uint32_t)slave, nullptr, 0, nullptr);
    errno = err;
    return r < 0 ? -1 : 1;  // the number of messages carried
}

HOT static int sock_ioctl(int fd, unsigned long req, void *arg)
{
    if (state_of(fd) == FD_NONE) {
        errno = EBADF;
        return -1;
    }
    uint32_t v = 0;
    switch (req) {
    case PPCLAIM:
        if (request(fd, SIMP_PP_CLAIM, 0, nullptr, 0, &v) < 0) {
            if (errno == EBUSY)
                port_holder = (int)v;
            return -1;
        }
        return 0;
    case PPRELEASE:
        return request(fd, SIMP_PP_RELEASE, 0, nullptr, 0, nullptr);
    case PPWDATA:
        return request(fd, SIMP_PP_WDATA, *(unsigned char *)arg, nullptr, 0, nullptr);
    case PPWCONTROL:
        return request(fd, SIMP_PP_WCONTROL, *(unsigned char *)arg, nullptr, 0, nullptr);
    case PPFCONTROL: {
        auto *f = (struct ppdev_frob_struct *)arg;
        // Mask in the low byte, value in the next: mask 0x0f and value 0x05 give 0x050f.
        return request(fd, SIMP_PP_FCONTROL, (uint32_t)(f->mask | f->val << 8), nullptr, 0, nullptr);
    }
    case PPDATADIR:
        return request(fd, SIMP_PP_DATADIR, *(int *)arg != 0, nullptr, 0, nullptr);
    case PPRDATA:
    case PPRSTATUS:
    case PPRCONTROL: {
        int op = req == PPRDATA ? SIMP_PP_RDATA : req == PPRSTATUS ? SIMP_PP_RSTATUS
                                                                   : SIMP_PP_RCONTROL;
        if (request(fd, op, 0, nullptr, 0, &v) < 0)
            return -1;
        *(unsigned char *)arg = (unsigned char)v;
        return 0;
    }
    case I2C_SLAVE:
    case I2C_SLAVE_FORCE:
        // I2C_SLAVE passes the address in the pointer argument itself, so arg is converted and not
        // dereferenced.
        if (request(fd, SIMP_I2C_SLAVE, (uint32_t)(uintptr_t)arg, nullptr, 0, &v) < 0) {
            if (errno == EBUSY)
                port_holder = (int)v;
            return -1;
        }
        // Remembered only once the server has accepted it, because plain_write compares with it
        // and returns to it.
        set_peer(fd, FdFeatures[fd], (int)(uintptr_t)arg);
        return 0;
    case I2C_SMBUS:
        return smbus(fd, (const struct i2c_smbus_ioctl_data *)arg);
    case I2C_FUNCS:
        // SMBus writes always; plain writes from a server that offers them
        *(unsigned long *)arg = I2C_FUNC_SMBUS_QUICK | I2C_FUNC_SMBUS_WRITE_BYTE | I2C_FUNC_SMBUS_WRITE_BYTE_DATA |
                                I2C_FUNC_SMBUS_WRITE_BLOCK_DATA |
                                ((FdFeatures[fd] & SIMP_FEAT_I2C_WRITE) ? I2C_FUNC_I2C : 0UL);
        return 0;
    case I2C_RDWR:
        return plain_write(fd, (const struct i2c_rdwr_ioctl_data *)arg);
    case GPIO_GET_CHIPINFO_IOCTL:
    case GPIO_V2_GET_LINEINFO_IOCTL:
    case GPIO_V2_GET_LINE_IOCTL:
        // Chip and line descriptors share one connection, so the line count tells them apart; each
        // kind refuses the other's requests with ENOTTY.
        return lines_of(fd) ? (errno = ENOTTY, -1) : gpio_chip(fd, req, arg);
    case GPIO_V2_LINE_SET_VALUES_IOCTL:
    case GPIO_V2_LINE_GET_VALUES_IOCTL:
    case GPIO_V2_LINE_SET_CONFIG_IOCTL:
        return lines_of(fd) ? gpio_lines(fd, req, arg) : (errno = ENOTTY, -1);
    }
    errno = ENOTTY;
    return -1;
}

// The simulator offers no raw port access. Failing here tells a driver so before it reaches
// no_outb, which drops its bytes, and no_inb, which reads as all ones.
static int no_ioperm(unsigned long, unsigned long, int)
{
    errno = ENOSYS;
    return -1;
}

static int no_iopl(int)
{
    errno = ENOSYS;
    return -1;
}

static void no_outb(unsigned char, unsigned short)
{
}

static unsigned char no_inb(unsigned short)
{
    return 0xff;
}

void port_socket_timeout(int ms)
{
    // At least 1, since with 0 wait_fd would give up without polling. The value is shared by all
    // descriptors and applies from the next wait that sets a deadline.
    TimeoutMs = ms > 0 ? ms : 1;
}

// Initialised by position, so the order must follow the fields of PORT_BACKEND.
const PORT_BACKEND port_socket_backend = {
    "socket",
    sock_open,
    sock_close,
    sock_ioctl,
    no_ioperm,
    no_iopl,
    no_outb,
    no_inb,
};
