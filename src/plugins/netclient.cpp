#include "plugins/netclient.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "config/cfg.h"
#include "core/clock.h"
#include "core/pump.h"
#include "core/stop.h"

// A name lookup runs on a thread of its own, since getaddrinfo cannot be given a
// time-out; one that outlives its deadline keeps its slot (one per host) until it ends.
enum { LOOKUP_FREE,
       LOOKUP_RUNNING,
       LOOKUP_DONE };

typedef struct LOOKUP {
    int state;
    char host[256];
    int found;  // 1 found, 0 not
    struct in_addr addr;
} LOOKUP;

static LOOKUP lookups[8];
static pthread_mutex_t lookup_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t lookup_done;
static bool lookup_ready = false;

// how often a waiting lookup looks at the stop flag
static const long LOOKUP_SLICE_MS = 20;

static struct sockaddr_in ipv4_address(const struct in_addr *addr, int port)
{
    struct sockaddr_in sa;
    memset(&sa, 0, sizeof(sa));
    sa.sin_family = AF_INET;
    sa.sin_port = htons((unsigned short)port);
    sa.sin_addr = *addr;
    return sa;
}

// poll on one descriptor; an interrupted wait goes on with the time that is left
static int wait_for(int fd, short events, int timeout_ms)
{
    long deadline = net_now_ms() + timeout_ms;
    for (;;) {
        struct pollfd p = {fd, events, 0};
        long left = timeout_ms < 0 ? -1 : deadline - net_now_ms();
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
    if (timeout_ms <= 0) {
        struct sockaddr_in sa = ipv4_address(addr, port);
        while (connect(fd, (struct sockaddr *)&sa, sizeof(sa)) < 0) {
            if (errno != EINTR)
                return -1;
        }
        return 0;
    }
    int flags = fcntl(fd, F_GETFL);
    int r = net_connect_until(fd, addr, port, net_now_ms() + timeout_ms);
    int e = errno;
    fcntl(fd, F_SETFL, flags);
    errno = e;
    return r;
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

void net_timeouts(const char *section, int *timeout_ms, int *connect_ms, int *reply_ms)
{
    cfg_number(section, "Timeout", 3000, 1, 60000, timeout_ms);
    cfg_number(section, "ConnectTimeout", *timeout_ms, 1, 60000, connect_ms);
    cfg_number(section, "ReplyTimeout", *timeout_ms, 1, 60000, reply_ms);
}

long net_now_ms()
{
    struct timeval tv;
    clock_now(&tv);
    return (long)tv.tv_sec * 1000 + tv.tv_usec / 1000;
}

long net_step_deadline(long deadline, int step_ms)
{
    long end = net_now_ms() + step_ms;
    return end < deadline ? end : deadline;
}

static void lookup_fork_prepare()
{
    pthread_mutex_lock(&lookup_lock);
}

static void lookup_fork_parent()
{
    pthread_mutex_unlock(&lookup_lock);
}

// The lookup threads do not exist in a child: their slots start afresh there.
static void lookup_fork_child()
{
    for (LOOKUP &l : lookups)
        if (l.state == LOOKUP_RUNNING)
            l.state = LOOKUP_FREE;
    pthread_mutex_unlock(&lookup_lock);
}

static void lookup_setup()
{
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&lookup_done, &attr);
    pthread_condattr_destroy(&attr);
    pthread_atfork(lookup_fork_prepare, lookup_fork_parent, lookup_fork_child);
    lookup_ready = true;
}

static void *lookup_run(void *arg)
{
    LOOKUP *l = (LOOKUP *)arg;
    struct addrinfo hints;
    memset(&hints, 0, sizeof(hints));
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo *res = nullptr;
    // the slot's host stays as it is while the lookup runs
    int r = getaddrinfo(l->host, nullptr, &hints, &res);
    pthread_mutex_lock(&lookup_lock);
    l->found = r == 0 && res != nullptr;
    if (l->found)
        l->addr = ((struct sockaddr_in *)res->ai_addr)->sin_addr;
    l->state = LOOKUP_DONE;
    pthread_cond_broadcast(&lookup_done);
    pthread_mutex_unlock(&lookup_lock);
    if (res != nullptr)
        freeaddrinfo(res);
    return nullptr;
}

// Under the lock: host's slot, the lookup still running for it or a new one; null if
// every slot is taken or no thread can be started.
static LOOKUP *lookup_start(const char *host)
{
    LOOKUP *slot = nullptr;
    for (LOOKUP &l : lookups) {
        if (l.state != LOOKUP_FREE && strcmp(l.host, host) == 0)
            return &l;
        // a late answer for another host gives its slot back
        if (l.state == LOOKUP_DONE)
            l.state = LOOKUP_FREE;
        if (l.state == LOOKUP_FREE && slot == nullptr)
            slot = &l;
    }
    if (slot == nullptr)
        return nullptr;
    memcpy(slot->host, host, strlen(host) + 1);
    slot->state = LOOKUP_RUNNING;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    // stop signals go to the main loop, never to a lookup thread
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    pthread_t thread;
    int r = pthread_create(&thread, &attr, lookup_run, slot);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    pthread_attr_destroy(&attr);
    if (r != 0) {
        slot->state = LOOKUP_FREE;
        return nullptr;
    }
    return slot;
}

int net_lookup(const char *host, struct in_addr *addr, long deadline)
{
    pump_flush();
    if (inet_aton(host, addr) != 0)
        return 0;
    if (stop_requested()) {
        errno = EINTR;
        return -1;
    }
    if (*host == '\0' || strlen(host) >= sizeof(lookups[0].host)) {
        errno = ENOENT;
        return -1;
    }
    pthread_mutex_lock(&lookup_lock);
    if (!lookup_ready)
        lookup_setup();
    LOOKUP *l = lookup_start(host);
    if (l == nullptr) {
        pthread_mutex_unlock(&lookup_lock);
        errno = EAGAIN;
        return -1;
    }
    // short slices: a wait on a condition does not end on a signal; they also bound the
    // wait where the clock does not move (a test's fake clock)
    long budget = deadline - net_now_ms();
    for (long spent = 0; l->state == LOOKUP_RUNNING; spent += LOOKUP_SLICE_MS) {
        long left = deadline - net_now_ms();
        if (stop_requested() || left <= 0 || spent >= budget)
            break;
        if (left > LOOKUP_SLICE_MS)
            left = LOOKUP_SLICE_MS;
        struct timespec until;
        clock_gettime(CLOCK_MONOTONIC, &until);
        until.tv_nsec += left * 1000000L;
        if (until.tv_nsec >= 1000000000L) {
            until.tv_sec++;
            until.tv_nsec -= 1000000000L;
        }
        pthread_cond_timedwait(&lookup_done, &lookup_lock, &until);
    }
    int r = -1;
    if (l->state == LOOKUP_DONE) {
        l->state = LOOKUP_FREE;
        if (l->found) {
            *addr = l->addr;
            r = 0;
        } else {
            errno = ENOENT;
        }
    } else {
        errno = stop_requested() ? EINTR : ETIMEDOUT;
    }
    pthread_mutex_unlock(&lookup_lock);
    return r;
}

int net_wait(int fd, short events, long deadline)
{
    // what the display is owed goes out before the loop waits on a peer
    pump_flush();
    sigset_t stops, old;
    sigemptyset(&stops);
    sigaddset(&stops, SIGHUP);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGQUIT);
    sigaddset(&stops, SIGTERM);
    // blocked between the look at the flag and the wait, so a signal in that gap ends the wait
    pthread_sigmask(SIG_BLOCK, &stops, &old);
    int r;
    for (;;) {
        if (stop_requested()) {
            errno = EINTR;
            r = -1;
            break;
        }
        long left = deadline - net_now_ms();
        if (left < 0)
            left = 0;
        struct timespec ts = {left / 1000, (left % 1000) * 1000000L};
        struct pollfd p = {fd, events, 0};
        r = ppoll(&p, 1, &ts, &old);
        if (r >= 0)
            break;
        if (errno != EINTR)
            break;
    }
    int e = errno;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    errno = e;
    return r;
}

int net_connect_until(int fd, const struct in_addr *addr, int port, long deadline)
{
    if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK) < 0)
        return -1;
    struct sockaddr_in sa = ipv4_address(addr, port);
    int err = 0;
    if (connect(fd, (struct sockaddr *)&sa, sizeof(sa)) < 0) {
        err = errno;
        if (err == EINPROGRESS || err == EINTR) {
            int w = net_wait(fd, POLLOUT, deadline);
            socklen_t len = sizeof(err);
            // the wait's own failure, or the connection's outcome as the socket tells it
            if (w == 0)
                err = ETIMEDOUT;
            else if (w < 0 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) < 0)
                err = errno;
        }
    }
    errno = err;
    return err != 0 ? -1 : 0;
}

ssize_t net_recv(int fd, char *buf, size_t len, long deadline)
{
    for (;;) {
        int w = net_wait(fd, POLLIN, deadline);
        if (w == 0)
            errno = ETIMEDOUT;
        if (w <= 0)
            return -1;
        ssize_t n = recv(fd, buf, len, MSG_DONTWAIT);
        if (n >= 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK))
            return n;
    }
}

int net_send_all(int fd, const char *buf, size_t len, long deadline)
{
    while (len > 0) {
        ssize_t n = send(fd, buf, len, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)
                return -1;
            int w = net_wait(fd, POLLOUT, deadline);
            if (w == 0)
                errno = ETIMEDOUT;
            if (w <= 0)
                return -1;
            continue;
        }
        buf += n;
        len -= (size_t)n;
    }
    return 0;
}
