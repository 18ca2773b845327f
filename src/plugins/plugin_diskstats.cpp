/*
 * Turns the kernel's disk counters into rates. Each query first refreshes the table if it is older
 * than the short window, storing whole lines under their device name, and then asks the hash for a
 * column's change over a time span, with the device given as a pattern. The column names set at
 * start-up tell the hash which word of a line is meant.
 */
#include "plugins/plugin_diskstats.h"

#include <cstring>

#include "expr/evaluator.h"
#include "hash/hash.h"
#include "plugins/helpers.h"

static HASH DISKSTATS;
static PLUGIN_STREAM Stream = {"/proc/diskstats"};

// The device name is the third word; words are separated by runs of spaces.
static void disk_key(const char *line, char *key, size_t size)
{
    const char *p = line;
    // Skips the major and minor numbers: in "   8   0 sda 120" p ends up at "sda".
    for (int i = 0; i < 2; i++) {
        p += strspn(p, " ");
        p += strcspn(p, " \n");
    }
    p += strspn(p, " ");
    size_t len = strcspn(p, " \n");
    // A longer name is cut, to 63 characters with the caller's buffer, leaving room for the NUL.
    if (len > size - 1)
        len = size - 1;
    memcpy(key, p, len);
    key[len] = '\0';
}

static int parse_diskstats()
{
    if (plugin_fresh(&DISKSTATS, 10))
        return 0;
    if (!plugin_stream_load(&Stream))
        return -1;
    char *line;
    char key[64];
    while ((line = plugin_stream_piece(&Stream, 1024)) != nullptr) {
        disk_key(line, key, sizeof(key));
        hash_put_delta(&DISKSTATS, key, line);
    }
    return 0;
}

static void my_diskstats(RESULT *result, RESULT *arg1, RESULT *arg2, RESULT *arg3)
{
    if (parse_diskstats() < 0) {
        SetResult(&result, R_STRING, "");
        return;
    }
    double value = hash_get_regex(&DISKSTATS, R2S(arg1), R2S(arg2), plugin_trunc(R2N(arg3)));
    SetResult(&result, R_NUMBER, &value);
}

// The order is that of the words in a line, counted from 0: "reads" is word 3.
static const char *const columns[] = {
    "major",
    "minor",
    "name",
    "reads",
    "read_merges",
    "read_sectors",
    "read_ticks",
    "writes",
    "write_merges",
    "write_sectors",
    "write_ticks",
    "in_flight",
    "io_ticks",
    "time_in_queue",
};

int plugin_init_diskstats()
{
    hash_create(&DISKSTATS);
    hash_set_delimiter(&DISKSTATS, " \n");
    for (int i = 0; i < 14; i++)
        hash_set_column(&DISKSTATS, i, columns[i]);
    return AddFunction("diskstats", my_diskstats);
}

void plugin_exit_diskstats()
{
    plugin_stream_close(&Stream);
    hash_destroy(&DISKSTATS);
}
