// A scripted TCP peer for the network plugins' tests: listens on 127.0.0.1 on a port
// the kernel picks and, on a thread of its own, runs its steps in order (accept, send,
// read a line or an HTTP request, answer lines, stall, close). Every wait is bounded.
#pragma once
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class FakeServer {
public:
    FakeServer();
    /// Stops the script, closes every socket and joins the thread.
    ~FakeServer();
    FakeServer(const FakeServer &) = delete;
    FakeServer &operator=(const FakeServer &) = delete;

    int port() const { return port_; }

    /// listening false: the port is bound but refuses connections until listen().
    explicit FakeServer(bool listening);
    void listen();

    /// Waits (at most 10 s) for the next connection; it replaces the current one.
    FakeServer &accept();
    FakeServer &send(const std::string &text);
    /// Reads one line up to and with its LF and records it.
    FakeServer &expect_line();
    /// Reads an HTTP request (to the blank line, then Content-Length bytes) and records it.
    FakeServer &read_request();
    /// Until the peer closes: records each line read and sends reply(line) ("" sends nothing).
    FakeServer &answer(std::function<std::string(const std::string &line)> reply);
    /// Sends nothing for ms milliseconds, or until the peer closes.
    FakeServer &stall(int ms);
    FakeServer &close();
    /// Until stopped: accepts each connection, sends text(), closes.
    FakeServer &serve_each(std::function<std::string()> text);

    /// Until stopped: accepts each connection, reads and records one HTTP request, sends
    /// reply(number of the request, from 0), closes.
    FakeServer &serve_requests(std::function<std::string(int n)> reply);

    /// Runs the steps so far on the server's thread.
    void start();
    /// Waits up to ms milliseconds for the script to run to its end; true if it did.
    bool wait_done(int ms);
    /// What was recorded (lines, requests), in order.
    std::vector<std::string> received() const;
    /// Connections accepted so far.
    int connections() const { return connections_; }
    /// True once a stall or an answer step saw the peer close.
    bool peer_closed() const { return peer_closed_; }

private:
    void run();
    bool wait_readable(int fd, int ms);
    bool read_byte(char *c, int ms);
    void record(const std::string &text);
    std::string take_request();

    int listen_fd_ = -1;
    int conn_fd_ = -1;
    int stop_pipe_[2] = {-1, -1};
    int port_ = 0;
    std::vector<std::function<void()>> steps_;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<std::string> received_;
    std::atomic<bool> done_{false};
    std::atomic<bool> stopping_{false};
    std::atomic<bool> peer_closed_{false};
    std::atomic<int> connections_{0};
};

/// A peer that is black-holed: a listener on 127.0.0.1 that never accepts, its queue
/// filled, so the kernel drops every further handshake and a connect never completes.
class BlackHole {
public:
    BlackHole();
    ~BlackHole();
    BlackHole(const BlackHole &) = delete;
    BlackHole &operator=(const BlackHole &) = delete;
    int port() const { return port_; }

private:
    int listen_fd_ = -1;
    int port_ = 0;
    std::vector<int> fillers_;
};
