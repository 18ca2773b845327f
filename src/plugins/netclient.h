// Small TCP client helpers that the network plugins share: IPv4 lookup, a connect
// and reads bounded by time-outs, and sends that never raise SIGPIPE.
#pragma once
#include <cstddef>
#include <netinet/in.h>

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
