/*
 * Turns the kernel's interface table into rates. Both functions first call parse_netdev, which
 * reloads the file unless the table is fresh, and then ask the hash table for one column over a
 * given delay. The column names come from the file's second line and are set once per table,
 * before its first data line is stored.
 */
#include "plugins/plugin_netdev.h"
#include "core/hot.h"

#include <cstring>

#include "core/clock.h"
#include "core/qprintf.h"
#include "expr/evaluator.h"
#include "hash/hash.h"
#include "plugins/helpers.h"

// Splits the header here and the stored lines in the hash table, so both must use the same set for
// word numbers to match column numbers.
#define DELIMITER " :|\t\n"

static HASH NetDev;
static PLUGIN_STREAM Stream = {"/proc/net/dev"};
static int FirstTime = 1;

// The second header line names the columns; words before its last '|' are receive counters.
static void parse_header(const char *line)
{
    const char *bar = strrchr(line, '|');
    const char *p = line;
    char name[32];
    for (int k = 0;; k++) {
        p += strspn(p, DELIMITER);
        if (*p == '\0')
            break;
        // A long word is cut to 31 characters, but p moves on by its full length, so the tail is
        // not taken for another column.
        size_t len = strcspn(p, DELIMITER);
        char word[32];
        size_t n = len < sizeof(word) - 1 ? len : sizeof(word) - 1;
        memcpy(word, p, n);
        word[n] = '\0';
        qprintf(name, sizeof(name), "%s_%s", (bar != nullptr && p < bar) ? "Rx" : "Tx", word);
        hash_set_column(&NetDev, k, name);
        p += len;
    }
}

HOT static int parse_netdev()
{
    if (plugin_fresh(&NetDev, 10))
        return 0;
    if (!plugin_stream_load(&Stream))
        return -1;
    // one time for the whole read
    struct timeval now;
    clock_now(&now);
    char *line;
    size_t length;
    int count = 0;
    while ((line = plugin_stream_piece(&Stream, 256, &length)) != nullptr) {
        count++;
        if (count == 1)
            continue;
        if (count == 2) {
            if (FirstTime) {
                FirstTime = 0;
                parse_header(line);
            }
            continue;
        }
        const char *start = line + strspn(line, " ");
        // "  eth0: 123" gives the key eth0. The whole line is stored with the name still in it, so
        // its word 0 matches word 0 of the header.
        size_t len = strcspn(start, ":\n");
        // the name is cut to 15 characters
        hash_put_rate_n(&NetDev, start, len < 15 ? len : 15, line, length, &now);
    }
    return 0;
}

HOT static void my_netdev(RESULT *result, RESULT *arg1, RESULT *arg2, RESULT *arg3)
{
    if (parse_netdev() < 0) {
        SetResult(&result, R_STRING, "");
        return;
    }
    double value = hash_get_regex(&NetDev, R2S(arg1), R2S(arg2), plugin_trunc(R2N(arg3)));
    SetResult(&result, R_NUMBER, &value);
}

// Like my_netdev, but arg1 is taken as a key, not as a pattern.
HOT static void my_netdev_fast(RESULT *result, RESULT *arg1, RESULT *arg2, RESULT *arg3)
{
    if (parse_netdev() < 0) {
        SetResult(&result, R_STRING, "");
        return;
    }
    double value = hash_get_delta(&NetDev, R2S(arg1), R2S(arg2), plugin_trunc(R2N(arg3)));
    SetResult(&result, R_NUMBER, &value);
}

int plugin_init_netdev()
{
    hash_create(&NetDev);
    hash_set_delimiter(&NetDev, DELIMITER);
    int rc = AddFunction("netdev", my_netdev);
    rc |= AddFunction("netdev::fast", my_netdev_fast);
    return rc;
}

void plugin_exit_netdev()
{
    plugin_stream_close(&Stream);
    hash_destroy(&NetDev);
    // the columns went with the table: a new start reads them again
    FirstTime = 1;
}
