/*
 * Reads the uptime from /proc/uptime, keeps it briefly in static state and returns it as a number
 * or as formatted text. my_uptime decides whether the kept value is still fresh, read_uptime
 * fetches a new one, and struptime expands the format.
 */
#include "plugins/plugin_uptime.h"
#include "core/hot.h"

#include <cstdlib>
#include <sys/time.h>

#include "core/clock.h"
#include "core/debug.h"
#include "core/number.h"
#include "expr/evaluator.h"
#include "plugins/helpers.h"

// -2 until the first read, which my_uptime takes as a sign that there is no value yet.
static int Fd = -2;
static double UptimeSeconds;
static struct timeval LastValue;

static double read_uptime()
{
    char buf[36];
    const char *step;
    int len = plugin_fd_read(&Fd, "/proc/uptime", 0, buf, 35, &step);
    if (len <= 0)
        return -1;
    // Replaces the last byte read, normally the closing newline, with the terminator.
    buf[len - 1] = '\0';
    char *end;
    double value = number_read(buf, &end);
    // Rejects text without a leading number, and also negative values and NaN.
    if (end == buf || !(value >= 0))
        return -1;
    return value;
}

HOT static void my_uptime(RESULT *result, int argc, RESULT *argv[])
{
    if (argc > 1) {
        message(0, "uptime(): wrong number of parameters");
        SetResult(&result, R_STRING, "");
        return;
    }
    long age = plugin_age_ms(&LastValue);
    // An age of 1 to 100 ms reuses the value; 0 reads again.
    if (Fd == -2 || age == 0 || age > 100) {
        UptimeSeconds = read_uptime();
        // A failed read leaves the stamp alone, so once that is over 100 ms old each call tries
        // the file again.
        if (UptimeSeconds >= 0)
            clock_now(&LastValue);
    }
    if (UptimeSeconds < 0) {
        message(0, "parse(/proc/uptime) failed!");
        SetResult(&result, R_STRING, "");
        return;
    }
    if (argc == 0) {
        SetResult(&result, R_NUMBER, &UptimeSeconds);
        return;
    }
    // Capped before the cast, because a double beyond the unsigned range has no defined
    // conversion.
    unsigned int whole = UptimeSeconds < 4294967295.0 ? (unsigned int)UptimeSeconds : 4294967295u;
    SetResult(&result, R_STRING, struptime(whole, R2S(argv[0])));
}

HOT char *struptime(unsigned int uptime, const char *format)
{
    static char string[256];
    size_t len = 0;
    const size_t max = sizeof(string) - 1;
    // For 93784 seconds, "%d %H:%M:%S" gives "1 02:03:04".
    for (const char *src = format; *src && len < max; src++) {
        // A percent sign at the very end has no letter after it and is copied as it is.
        if (*src != '%' || src[1] == '\0') {
            string[len++] = *src;
            continue;
        }
        char num[16];
        const char *out = num;
        switch (*++src) {
        case 's': number_unsigned(num, uptime, 1); break;
        case 'm': number_unsigned(num, uptime / 60, 1); break;
        case 'h': number_unsigned(num, uptime / 3600, 1); break;
        case 'd': number_unsigned(num, uptime / 86400, 1); break;
        case 'S': number_unsigned(num, uptime % 60, 2); break;
        case 'M': number_unsigned(num, (uptime / 60) % 60, 2); break;
        case 'H': number_unsigned(num, (uptime / 3600) % 24, 2); break;
        case '%': out = "%"; break;
        // An unknown letter is kept with its percent sign, so %x stays "%x".
        default:
            num[0] = '%';
            num[1] = *src;
            num[2] = '\0';
            break;
        }
        while (*out && len < max)
            string[len++] = *out++;
    }
    string[len] = '\0';
    return string;
}

int plugin_init_uptime()
{
    return AddFunction("uptime", my_uptime);
}

void plugin_exit_uptime()
{
    // Drops the descriptor and the kept value, so nothing carries over to a later init.
    plugin_fd_close(&Fd);
    UptimeSeconds = 0;
    LastValue = {};
}
