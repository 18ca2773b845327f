/*
 * Splits the text of /proc/apm into words and stores each in a hash table under the key at the
 * same position; the script function answers from that table. A failed read leaves the earlier
 * values there.
 */
#include "plugins/plugin_apm.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "core/debug.h"
#include "expr/evaluator.h"
#include "hash/hash.h"
#include "plugins/helpers.h"

static HASH APM;
static int Fd = -2;

static const char *const keys[] = {"driver_version", "bios_version", "bios_flags",
                                   "line_status", "battery_status", "battery_flag",
                                   "battery_percent", "battery_remaining", "time_units"};

static int parse_apm()
{
    if (plugin_fresh(&APM, 10))
        return 0;
    char buf[128];
    const char *step;
    // One byte less than the buffer, which leaves room for the terminator.
    int len = plugin_fd_read(&Fd, "/proc/apm", O_NONBLOCK, buf, 127, &step);
    if (len < 0) {
        message(0, "%s(/proc/apm) failed: %s", step, strerror(errno));
        // the file is given up: later calls fail at the seek
        if (Fd >= 0)
            close(Fd);
        Fd = -1;
        return -1;
    }
    char *p = buf;
    // The text "1.16 1.2 0x03" stores driver_version 1.16, bios_version 1.2 and bios_flags 0x03;
    // keys without a word get no new value.
    for (const char *key : keys) {
        while (*p == ' ')
            p++;
        if (*p == '\0')
            break;
        char *start = p;
        while (*p != '\0' && *p != ' ' && *p != '\n')
            p++;
        // Noted before the byte is overwritten, since stepping past the terminator would leave the
        // text.
        bool end = *p == '\0';
        *p = '\0';
        hash_put(&APM, key, start);
        if (end)
            break;
        p++;
    }
    return 0;
}

static void my_apm(RESULT *result, RESULT *arg1)
{
    plugin_answer(result, parse_apm, &APM, arg1);
}

int plugin_init_apm()
{
    hash_create(&APM);
    return AddFunction("apm", my_apm);
}

void plugin_exit_apm()
{
    plugin_fd_close(&Fd);
    hash_destroy(&APM);
}
