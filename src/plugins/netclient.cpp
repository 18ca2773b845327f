#include "plugins/netclient.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/clock.h"

static long now_ms()
{
    struct timeval tv;
    clock_now(&tv);
    return (long)tv.tv_sec * 1000 + tv.tv_usec / 1000;
}

// poll on one descriptor; an interrupted wait goes on with the time that is left
static int wait_for(int fd, short events, int timeout_ms)
{
    long deadline = now_ms() + timeout_ms;
    for (;;) {
        struct pollfd p = {fd, events, 0};
        long left = timeout_ms < 0 ? -1 : deadline - now_ms();
        if (timeout_ms >= 0 && left < 0)
            left = 0;
        int r = poll(&p, 1, (int)left);
        if (r >= 0)
            return r > 0 ? 1 : 0;
        if (errno != EINTR)
            return -1;
    }
}

int net_resolve(const char *host, struct in_addr *addr)
{
    if (inet_aton(host, addr) != 0)
        return 0;
    struct addrinfo hints;
    memset(&hints, 0, sizeof(hints));
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo *res = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &res) != 0 || res == nullptr)
        return -1;
    *addr = ((struct sockaddr_in *)res->ai_addr)->sin_addr;
    freeaddrinfo(res);
    return 0;
}

int net_socket()
{
    return socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
}

int net_connect(int fd, const struct in_addr *addr, int port, int timeout_ms)
{
    struct sockaddr_in sa;
    memset(&sa, 0, sizeof(sa));
    sa.sin_family = AF_INET;
    sa.sin_port = htons((unsigned short)port);
    sa.sin_addr = *addr;

    if (timeout_ms <= 0) {
        while (connect(fd, (struct sockaddr *)&sa, sizeof(sa)) < 0) {
            if (errno != EINTR)
                return -1;
        }
        return 0;
    }

    int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    int r = connect(fd, (struct sockaddr *)&sa, sizeof(sa));
    if (r < 0 && errno != EINPROGRESS && errno != EINTR) {
        int e = errno;
        fcntl(fd, F_SETFL, flags);
        errno = e;
        return -1;
    }
    if (r < 0) {
        int w = wait_for(fd, POLLOUT, timeout_ms);
        int err = 0;
        socklen_t len = sizeof(err);
        if (w == 0)
            err = ETIMEDOUT;
        else if (w < 0)
            err = errno;
        else if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) < 0)
            err = errno;
        if (err != 0) {
            fcntl(fd, F_SETFL, flags);
            errno = err;
            return -1;
        }
    }
    fcntl(fd, F_SETFL, flags);
    return 0;
}

int net_wait_readable(int fd, int timeout_ms)
{
    return wait_for(fd, POLLIN, timeout_ms);
}

int net_send(int fd, const char *buf, size_t len)
{
    while (len > 0) {
        ssize_t n = send(fd, buf, len, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        buf += n;
        len -= (size_t)n;
    }
    return 0;
}
