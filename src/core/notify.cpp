/*
 * Reports the daemon's state to its service manager as datagrams and answers questions about the
 * environment it was started in. A status text is stored first, and the first pass of notify_loop
 * sends it together with readiness; later passes only keep the watchdog fed. Each send looks up
 * the socket address again and opens its own descriptor, so no connection is held between calls.
 * Without a socket name, sending does nothing.
 */
#include "core/notify.h"

#include <errno.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>

#include "core/clock.h"
#include "core/debug.h"

static std::string status_line;
static bool ready_sent = false;
static bool failure_logged = false;
static struct timeval next_ping;  // on the monotonic clock; tv_sec 0: none sent yet

// Fills addr from $NOTIFY_SOCKET: a path, or '@' for the abstract namespace; 0 when unset.
static socklen_t notify_address(struct sockaddr_un *addr)
{
    const char *name = getenv("NOTIFY_SOCKET");
    if (name == nullptr || (name[0] != '/' && name[0] != '@'))
        return 0;
    size_t len = strlen(name);
    // A lone "/" or "@" names nothing. The upper bound leaves room for the NUL that is counted in
    // for a path below.
    if (len < 2 || len >= sizeof(addr->sun_path))
        return 0;
    memset(addr, 0, sizeof(*addr));
    addr->sun_family = AF_UNIX;
    memcpy(addr->sun_path, name, len);
    if (name[0] == '@')
        addr->sun_path[0] = '\0';
    else
        len++;  // a path is sent with its NUL, an abstract name without
    return (socklen_t)(offsetof(struct sockaddr_un, sun_path) + len);
}

// Expects errno still set by the failed call. Only the first failure is logged, because the loop
// would otherwise repeat it with every ping.
static void notify_failed(const char *what)
{
    if (failure_logged)
        return;
    failure_logged = true;
    message(0, "notify: %s(%s) failed: %s", what, getenv("NOTIFY_SOCKET"), strerror(errno));
}

int notify_send(const char *state)
{
    struct sockaddr_un addr;
    socklen_t len = notify_address(&addr);
    if (len == 0)
        return 0;
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        notify_failed("socket");
        return -1;
    }
    // a full queue of the manager must never stall the display
    ssize_t n = sendto(fd, state, strlen(state), MSG_DONTWAIT | MSG_NOSIGNAL, (struct sockaddr *)&addr, len);
    // close() may overwrite errno, which notify_failed still has to print.
    int saved = errno;
    close(fd);
    errno = saved;
    if (n < 0) {
        notify_failed("sendto");
        return -1;
    }
    return 1;
}

// Takes effect only before the first notify_loop pass, the one place that reads the stored text.
void notify_status(const char *display, const char *layout)
{
    status_line = std::string("STATUS=layout '") + layout + "' on display '" + display + "'";
}

// Half of $WATCHDOG_USEC in microseconds, or 0 without a watchdog meant for this process.
static long long watchdog_half()
{
    const char *usec = getenv("WATCHDOG_USEC");
    if (usec == nullptr || *usec == '\0')
        return 0;
    char *end;
    errno = 0;
    unsigned long long value = strtoull(usec, &end, 10);
    // The upper bound keeps half the value, added to the current time, within a signed 64-bit
    // number.
    if (errno != 0 || *end != '\0' || value == 0 || value > (1ULL << 62))
        return 0;
    const char *pid = getenv("WATCHDOG_PID");
    // A process that merely inherited the environment has another pid and must not ping; an unset
    // or empty pid accepts this process.
    if (pid != nullptr && *pid != '\0') {
        long long owner = strtoll(pid, &end, 10);
        if (*end != '\0' || owner != (long long)getpid())
            return 0;
    }
    return (long long)(value / 2);
}

static long long usec_of(const struct timeval *tv)
{
    return (long long)tv->tv_sec * 1000000 + tv->tv_usec;
}

void notify_loop(struct timespec *delay)
{
    if (!ready_sent) {
        // Set before sending, so a failed READY is not tried again.
        ready_sent = true;
        std::string ready = "READY=1";
        if (!status_line.empty())
            ready += "\n" + status_line;
        notify_send(ready.c_str());
    }

    long long half = watchdog_half();
    if (half == 0)
        return;
    struct timeval now;
    clock_now(&now);
    long long t = usec_of(&now);
    long long due = usec_of(&next_ping);
    // With a half interval of 15 s and a ping at 100 s, the next is due at 115 s. A pass at 112 s
    // has 3 s left, so a delay of 5 s is cut to 3 s; a shorter delay stays as it is.
    if (next_ping.tv_sec == 0 || t >= due) {
        notify_send("WATCHDOG=1");
        due = t + half;
        next_ping.tv_sec = due / 1000000;
        next_ping.tv_usec = due % 1000000;
    }
    long long left = due - t;
    long long asleep = (long long)delay->tv_sec * 1000000 + delay->tv_nsec / 1000;
    if (left < asleep) {
        delay->tv_sec = left / 1000000;
        delay->tv_nsec = (left % 1000000) * 1000;
    }
}

void notify_shutdown(int restart)
{
    if (!restart) {
        notify_send("STOPPING=1");
        return;
    }
    // the monotonic time of the reload request, as a manager of Type=notify-reload asks it
    struct timespec ts;
    // Read directly rather than through clock_now, whose time may be a fake one that the manager
    // does not share.
    clock_gettime(CLOCK_MONOTONIC, &ts);
    std::string state = "RELOADING=1\nMONOTONIC_USEC=" +
                        std::to_string((long long)ts.tv_sec * 1000000 + ts.tv_nsec / 1000);
    notify_send(state.c_str());
}

const char *notify_journal_prefix(int fd, int level)
{
    const char *stream = getenv("JOURNAL_STREAM");
    if (stream == nullptr || *stream == '\0')
        return "";
    char *end;
    unsigned long long dev = strtoull(stream, &end, 10);
    if (*end != ':')
        return "";
    unsigned long long ino = strtoull(end + 1, &end, 10);
    if (*end != '\0')
        return "";
    struct stat st;
    // The variable stays set when the output is redirected elsewhere, so the descriptor itself
    // must match both device and inode.
    if (fstat(fd, &st) != 0 || (unsigned long long)st.st_dev != dev || (unsigned long long)st.st_ino != ino)
        return "";
    return level == 0 ? "<3>" : level == 1 ? "<6>"
                                           : "<7>";
}

bool notify_credential(const char *path)
{
    const char *dir = getenv("CREDENTIALS_DIRECTORY");
    if (dir == nullptr || dir[0] != '/')
        return false;
    size_t len = strlen(dir);
    while (len > 1 && dir[len - 1] == '/')
        len--;
    // The slash after the prefix must be there too: with "/run/cred", the path "/run/credit/a" is
    // refused.
    if (strncmp(path, dir, len) != 0 || path[len] != '/')
        return false;
    const char *name = path + len + 1;
    // Exactly one name may follow, so "a" passes but "a/b" and an empty name do not.
    return *name != '\0' && strchr(name, '/') == nullptr;
}
