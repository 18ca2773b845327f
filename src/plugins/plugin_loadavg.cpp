/*
 * Answers one expression function from three cached numbers. A call first refreshes the cache when
 * it is stale, then picks one number by its 1-based index. A failed read or a bad index logs a
 * message and gives an empty string.
 */
#include "plugins/plugin_loadavg.h"
#include "core/hot.h"

#include <cstdlib>
#include <sys/time.h>

#include "core/clock.h"
#include "core/debug.h"
#include "core/number.h"
#include "expr/evaluator.h"
#include "plugins/helpers.h"

static int Fd = -2;
static double LoadAvg[3];
static int nLoadAvg = -1;
static struct timeval LastValue;

// Fills load[0..n) from the start of /proc/loadavg; n, or -1.
static int read_loadavg(double *load, int n)
{
    char buf[65];
    const char *step;
    int len = plugin_fd_read(&Fd, "/proc/loadavg", 0, buf, 64, &step);
    if (len <= 0)
        return -1;
    // The last byte read, normally the newline, gives way to the terminator.
    buf[len - 1] = '\0';
    char *p = buf;
    for (int i = 0; i < n; i++) {
        char *end;
        load[i] = number_read(p, &end);
        if (end == p)
            return -1;
        p = end;
    }
    return n;
}

HOT static void my_loadavg(RESULT *result, RESULT *arg1)
{
    long age = plugin_age_ms(&LastValue);
    // a negative age (the clock went back) keeps what we have
    if (nLoadAvg == -1 || age == 0 || age > 10) {
        // A failed read leaves -1 here and LastValue unstamped, so the next call tries again.
        nLoadAvg = read_loadavg(LoadAvg, 3);
        if (nLoadAvg < 0) {
            message(0, "getloadavg() failed!");
            SetResult(&result, R_STRING, "");
            return;
        }
        clock_now(&LastValue);
    }
    int index = plugin_trunc(R2N(arg1));
    // loadavg(2) reads LoadAvg[1]; 0 and 4 are refused.
    if (index < 1 || index > nLoadAvg) {
        message(0, "loadavg(%d): index out of range!", index);
        SetResult(&result, R_STRING, "");
        return;
    }
    SetResult(&result, R_NUMBER, &LoadAvg[index - 1]);
}

int plugin_init_loadavg()
{
    return AddFunction("loadavg", my_loadavg);
}

void plugin_exit_loadavg()
{
    plugin_fd_close(&Fd);
    nLoadAvg = -1;
    LastValue = {};
}
