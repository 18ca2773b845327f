/*
 * Plays a scripted TCP peer: the chained methods only append closures to steps_, and run()
 * executes them in order on the thread that start() creates. Add steps before start(), because
 * steps_ has no lock. While the thread runs, conn_fd_ belongs to the steps; received_ is guarded
 * by mutex_, and the flags and the connection count are atomic. A stop pipe wakes a waiting step
 * so that the destructor can join early. BlackHole stands apart and needs no thread.
 */
#include "support/fake_server.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

// Limit for one wait, not for a whole step: expect_line starts it afresh for each byte.
static const int step_wait_ms = 10000;

FakeServer::FakeServer()
    : FakeServer(true) {}

FakeServer::FakeServer(bool listening)
{
    if (pipe2(stop_pipe_, O_CLOEXEC) != 0)
        abort();
    listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in sa;
    memset(&sa, 0, sizeof(sa));
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = 0;
    if (bind(listen_fd_, (struct sockaddr *)&sa, sizeof(sa)) != 0 || (listening && ::listen(listen_fd_, 16) != 0))
        abort();
    socklen_t len = sizeof(sa);
    getsockname(listen_fd_, (struct sockaddr *)&sa, &len);
    port_ = ntohs(sa.sin_port);
}

FakeServer::~FakeServer()
{
    // The flag is set before the byte is written, so a step woken by the pipe finds it set and its
    // loop ends. Nobody reads the byte, so later waits return at once too. The sockets are closed
    // only after the join, because the steps use them.
    stopping_ = true;
    (void)!write(stop_pipe_[1], "x", 1);
    if (thread_.joinable())
        thread_.join();
    if (conn_fd_ >= 0)
        ::close(conn_fd_);
    ::close(listen_fd_);
    ::close(stop_pipe_[0]);
    ::close(stop_pipe_[1]);
}

bool FakeServer::wait_readable(int fd, int ms)
{
    struct pollfd p[2] = {{fd, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    int r;
    do {
        r = poll(p, 2, ms);
    } while (r < 0 && errno == EINTR);
    // Comparing revents with 0 lets a hangup or error count as readable, and the caller's next
    // recv or accept then reports it. A stop request wins even when data is waiting.
    return r > 0 && (p[0].revents != 0) && p[1].revents == 0;
}

// Takes one byte at a time so that nothing after the line or request is consumed before the next
// step. False covers no connection, timeout, stop, close and error alike.
bool FakeServer::read_byte(char *c, int ms)
{
    if (conn_fd_ < 0 || !wait_readable(conn_fd_, ms))
        return false;
    return recv(conn_fd_, c, 1, 0) == 1;
}

void FakeServer::record(const std::string &text)
{
    std::lock_guard<std::mutex> lock(mutex_);
    received_.push_back(text);
}

FakeServer &FakeServer::accept()
{
    steps_.push_back([this] {
        if (!wait_readable(listen_fd_, step_wait_ms))
            return;
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            return;
        // The old connection is closed only once a new one is there; after a timeout it stays in
        // use.
        if (conn_fd_ >= 0)
            ::close(conn_fd_);
        conn_fd_ = fd;
        connections_++;
    });
    return *this;
}

FakeServer &FakeServer::send(const std::string &text)
{
    // text is captured by value, since the step runs later, when the caller's string may be gone.
    steps_.push_back([this, text] {
        if (conn_fd_ >= 0)
            (void)!::send(conn_fd_, text.data(), text.size(), MSG_NOSIGNAL);
    });
    return *this;
}

FakeServer &FakeServer::expect_line()
{
    steps_.push_back([this] {
        std::string line;
        char c;
        while (read_byte(&c, step_wait_ms)) {
            line += c;
            if (c == '\n')
                break;
        }
        // Recorded even after a timeout or close, so a partial or empty line still takes its place
        // in received().
        record(line);
    });
    return *this;
}

std::string FakeServer::take_request()
{
    std::string req;
    char c;
    while (req.find("\n\n") == std::string::npos && req.find("\r\n\r\n") == std::string::npos &&
           read_byte(&c, step_wait_ms))
        req += c;
    size_t body = 0;
    size_t at = req.find("Content-Length:");
    // 15 is the length of "Content-Length:", and strtoul skips the blank after it:
    // "Content-Length: 12" gives 12. The match is case-sensitive; without it no body is read.
    if (at != std::string::npos)
        body = strtoul(req.c_str() + at + 15, nullptr, 10);
    for (size_t i = 0; i < body && read_byte(&c, step_wait_ms); i++)
        req += c;
    record(req);
    return req;
}

FakeServer &FakeServer::read_request()
{
    steps_.push_back([this] { take_request(); });
    return *this;
}

FakeServer &FakeServer::answer(std::function<std::string(const std::string &line)> reply)
{
    steps_.push_back([this, reply] {
        std::string line;
        char c;
        while (!stopping_) {
            // A silence longer than step_wait_ms ends the step as well, but leaves peer_closed_
            // false.
            if (conn_fd_ < 0 || !wait_readable(conn_fd_, step_wait_ms))
                return;
            // The socket was reported readable, so getting no byte means end of stream or an
            // error; both count as the peer's close.
            if (recv(conn_fd_, &c, 1, 0) != 1) {
                peer_closed_ = true;
                return;
            }
            line += c;
            if (c != '\n')
                continue;
            record(line);
            std::string out = reply(line);
            if (!out.empty())
                (void)!::send(conn_fd_, out.data(), out.size(), MSG_NOSIGNAL);
            line.clear();
        }
    });
    return *this;
}

FakeServer &FakeServer::stall(int ms)
{
    steps_.push_back([this, ms] {
        // the client may still send; only its close ends the stall early
        struct timespec t0;
        clock_gettime(CLOCK_MONOTONIC, &t0);
        for (;;) {
            struct timespec t;
            clock_gettime(CLOCK_MONOTONIC, &t);
            // Measured from the start each round, so incoming data does not prolong the stall:
            // with ms 500 and 120 ms gone, left is 380.
            long left = ms - ((t.tv_sec - t0.tv_sec) * 1000 + (t.tv_nsec - t0.tv_nsec) / 1000000);
            if (left <= 0 || conn_fd_ < 0 || !wait_readable(conn_fd_, (int)left))
                return;
            char buf[256];
            ssize_t n = recv(conn_fd_, buf, sizeof(buf), 0);
            if (n <= 0) {
                peer_closed_ = true;
                return;
            }
            record(std::string(buf, (size_t)n));
        }
    });
    return *this;
}

FakeServer &FakeServer::close()
{
    steps_.push_back([this] {
        if (conn_fd_ >= 0)
            ::close(conn_fd_);
        // With -1, later send and read steps leave alone a number the kernel may have reused.
        conn_fd_ = -1;
    });
    return *this;
}

FakeServer &FakeServer::serve_each(std::function<std::string()> text)
{
    steps_.push_back([this, text] {
        while (!stopping_) {
            if (!wait_readable(listen_fd_, step_wait_ms))
                return;
            int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            connections_++;
            // The callback runs on the server's thread, so state it shares with the test needs its
            // own protection.
            std::string out = text();
            (void)!::send(fd, out.data(), out.size(), MSG_NOSIGNAL);
            ::close(fd);
        }
    });
    return *this;
}

void FakeServer::listen()
{
    if (::listen(listen_fd_, 16) != 0)
        abort();
}

FakeServer &FakeServer::serve_requests(std::function<std::string(int n)> reply)
{
    steps_.push_back([this, reply] {
        for (int n = 0; !stopping_; n++) {
            if (!wait_readable(listen_fd_, step_wait_ms))
                return;
            int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            connections_++;
            // take_request reads through conn_fd_. It goes back to -1 after the close so that the
            // destructor does not close the number again.
            conn_fd_ = fd;
            take_request();
            std::string out = reply(n);
            (void)!::send(fd, out.data(), out.size(), MSG_NOSIGNAL);
            ::close(fd);
            conn_fd_ = -1;
        }
    });
    return *this;
}

void FakeServer::run()
{
    for (auto &step : steps_) {
        if (stopping_)
            break;
        step();
    }
    // Also set after a stop, and whether or not the single steps succeeded.
    done_ = true;
}

void FakeServer::start()
{
    thread_ = std::thread([this] { run(); });
}

bool FakeServer::wait_done(int ms)
{
    // With ms 20, done_ is checked at 0, 5, 10, 15 and 20, then once more after the last sleep.
    for (int waited = 0; waited <= ms; waited += 5) {
        if (done_)
            return true;
        struct timespec ts = {0, 5 * 1000000L};
        nanosleep(&ts, nullptr);
    }
    return done_;
}

std::vector<std::string> FakeServer::received() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

BlackHole::BlackHole()
{
    listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in sa;
    memset(&sa, 0, sizeof(sa));
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listen_fd_, (struct sockaddr *)&sa, sizeof(sa)) != 0 || listen(listen_fd_, 0) != 0)
        abort();
    socklen_t len = sizeof(sa);
    getsockname(listen_fd_, (struct sockaddr *)&sa, &len);
    port_ = ntohs(sa.sin_port);
    for (int i = 0; i < 4; i++) {
        // Nonblocking, because a connect whose handshake is dropped would otherwise hold up the
        // constructor.
        int f = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        (void)!connect(f, (struct sockaddr *)&sa, sizeof(sa));
        fillers_.push_back(f);
    }
    // the handshakes of the fillers complete (or are dropped) before anyone else tries
    struct timespec ts = {0, 100 * 1000000L};
    nanosleep(&ts, nullptr);
}

BlackHole::~BlackHole()
{
    for (int f : fillers_)
        ::close(f);
    ::close(listen_fd_);
}
