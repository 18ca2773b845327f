#include "core/debug.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <syslog.h>
#include <unistd.h>

#include <string>

#include "core/clock.h"
#include "core/notify.h"

int verbose_level = 0;
int running_foreground = 0;
int running_background = 0;

static bool SyslogOpen = false;
static int RelayFd = -1;
static void (*capture)(int level, const char *text) = nullptr;

// A message text recently written, by the call site that wrote it (its format string).
typedef struct RECENT {
    const char *format;  // null: a free slot
    int level;
    long long since;  // ms on the interval clock when it was last written
    int suppressed;   // identical texts dropped since then
    char text[256];
} RECENT;

#define RECENT_SLOTS 32
#define REPEAT_MS 10000

static RECENT Recent[RECENT_SLOTS];

static long long now_ms()
{
    struct timeval tv;
    clock_now(&tv);
    return (long long)tv.tv_sec * 1000 + tv.tv_usec / 1000;
}

static void emit(int level, const char *text)
{
    if (RelayFd >= 0 && level == 0) {
        std::string line = std::string(text) + "\n";
        // a socket, so that a reader gone raises no SIGPIPE; non-blocking, so it never stalls
        ssize_t n = send(RelayFd, line.data(), line.size(), MSG_NOSIGNAL);
        (void)n;
    }

    if (!running_background) {
        FILE *out = level ? stdout : stderr;
        // under systemd the journal takes the priority from the line's "<N>" prefix
        fprintf(out, "%s%s\n", notify_journal_prefix(fileno(out), level), text);
        // the terminal and syslog may interleave; keep the order the user sees
        fflush(out);
    }

    if (running_foreground)
        return;

    if (!SyslogOpen) {
        openlog("Velmora", LOG_PID, LOG_USER);
        SyslogOpen = true;
    }
    int prio = level == 0 ? LOG_ERR : level == 1 ? LOG_INFO
                                                 : LOG_DEBUG;
    syslog(prio, "%s", text);
}

// Says how many copies of a text were dropped, and frees its slot.
static void report(RECENT *r)
{
    if (r->suppressed > 0) {
        char line[256];
        int n = snprintf(line, sizeof(line), "message repeated %d times in %d s: ", r->suppressed, REPEAT_MS / 1000);
        // cut to 255 characters like every message
        snprintf(line + n, sizeof(line) - n, "%.*s", (int)(sizeof(line) - n - 1), r->text);
        emit(r->level, line);
    }
    r->format = nullptr;
}

// True when the text may be written now: an identical text from the same call site
// is written at most once per REPEAT_MS, so a fault met on every update cannot flood syslog.
static bool admit(int level, const char *format, const char *text)
{
    long long now = now_ms();
    RECENT *found = nullptr, *slot = nullptr;  // slot: a free one, else the oldest
    for (RECENT *r = Recent; r < Recent + RECENT_SLOTS; r++) {
        if (r->format != nullptr && now - r->since >= REPEAT_MS)
            report(r);
        if (r->format == nullptr) {
            if (slot == nullptr || slot->format != nullptr)
                slot = r;
        } else if (r->format == format && strcmp(r->text, text) == 0) {
            found = r;
        } else if (slot == nullptr || (slot->format != nullptr && r->since < slot->since)) {
            slot = r;
        }
    }
    if (found != nullptr) {
        found->suppressed++;
        return false;
    }
    if (slot->format != nullptr)
        report(slot);
    slot->format = format;
    slot->level = level;
    slot->since = now;
    slot->suppressed = 0;
    snprintf(slot->text, sizeof(slot->text), "%s", text);
    return true;
}

void message(int level, const char *format, ...)
{
    if (capture == nullptr && verbose_level < level)
        return;

    char buffer[256];
    va_list ap;
    va_start(ap, format);
    vsnprintf(buffer, sizeof(buffer), format, ap);
    va_end(ap);

    if (capture) {
        capture(level, buffer);
        return;
    }
    if (admit(level, format, buffer))
        emit(level, buffer);
}

void message_hook(void (*hook)(int level, const char *text))
{
    capture = hook;
}

void message_relay(int fd)
{
    RelayFd = fd;
}
