// Small TCP client helpers that the network plugins share: IPv4 lookup, a connect
// and reads bounded by time-outs, and sends that never raise SIGPIPE. The deadline
// forms bound a whole exchange inside the main loop and end at once on a stop signal.
#pragma once
#include <cstddef>
#include <netinet/in.h>
#include <sys/types.h>

/// A dotted IPv4 address, or else the first IPv4 address of a host-name lookup; 0, or -1.
int net_resolve(const char *host, struct in_addr *addr);
/// A new IPv4 TCP socket, close-on-exec; -1 with errno set.
int net_socket();
/// Connects fd to addr on port (its low 16 bits), waiting at most timeout_ms (0 or less:
/// as long as the system does); 0, or -1 with errno set (ETIMEDOUT when the time ran out).
int net_connect(int fd, const struct in_addr *addr, int port, int timeout_ms);
/// Waits at most timeout_ms until fd is readable: 1 readable, 0 time-out, -1 error (errno).
int net_wait_readable(int fd, int timeout_ms);
/// Sends all len bytes without SIGPIPE; 0, or -1 with errno set (EPIPE: the peer has gone).
int net_send(int fd, const char *buf, size_t len);

/// The time limits of a section: "Timeout" (ms, default 3000), the whole exchange of one
/// evaluation, and "ConnectTimeout" and "ReplyTimeout", which bound the connection and
/// each reply within it (default: the whole); each 1 to 60000, reported and held at a bound.
void net_timeouts(const char *section, int *timeout_ms, int *connect_ms, int *reply_ms);
/// The interval clock in milliseconds, the time base of the deadlines below.
long net_now_ms();
/// The end of one step of an exchange: step_ms from now, but never past deadline.
long net_step_deadline(long deadline, int step_ms);
/// The host as a dotted IPv4 address at once, or else the first IPv4 address of a name
/// lookup that is given up at the deadline or on a stop signal (a lookup still running
/// then is picked up again by the next call for the same host). 0, or -1 with errno:
/// ETIMEDOUT, EINTR (stop), ENOENT (no such host), EAGAIN (too many lookups running).
int net_lookup(const char *host, struct in_addr *addr, long deadline);
/// Makes fd non-blocking and connects it to addr on port by the deadline; 0, or -1 with
/// errno (ETIMEDOUT, EINTR on a stop signal, or the connect error).
int net_connect_until(int fd, const struct in_addr *addr, int port, long deadline);
/// Waits until fd has one of events: 1 ready, 0 the deadline passed, -1 error (errno;
/// EINTR: a stop signal arrived, before the wait or during it).
int net_wait(int fd, short events, long deadline);
/// Receives up to len bytes once fd is readable: the count, 0 when the peer closed,
/// -1 with errno (ETIMEDOUT, EINTR on a stop signal, or the receive error).
ssize_t net_recv(int fd, char *buf, size_t len, long deadline);
/// Sends all len bytes without SIGPIPE by the deadline; 0, or -1 as net_recv.
int net_send_all(int fd, const char *buf, size_t len, long deadline);
