#include "core/debug.h"

#include <stdarg.h>
#include <stdio.h>
#include <syslog.h>

#include "core/notify.h"

int verbose_level = 0;
int running_foreground = 0;
int running_background = 0;

static bool syslog_open = false;
static void (*capture)(int level, const char *text) = nullptr;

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

    if (!running_background) {
        FILE *out = level ? stdout : stderr;
        // under systemd the journal takes the priority from the line's "<N>" prefix
        fprintf(out, "%s%s\n", notify_journal_prefix(fileno(out), level), buffer);
        // the terminal and syslog may interleave; keep the order the user sees
        fflush(out);
    }

    if (running_foreground)
        return;

    if (!syslog_open) {
        openlog("Velmora", LOG_PID, LOG_USER);
        syslog_open = true;
    }
    int prio = level == 0 ? LOG_ERR : level == 1 ? LOG_INFO : LOG_DEBUG;
    syslog(prio, "%s", buffer);
}

void message_hook(void (*hook)(int level, const char *text))
{
    capture = hook;
}
