/*
 * Keeps the sizes of a proc file in a hash table and answers lookups by name from it. A call hands
 * plugin_answer both the table and parse_meminfo, which reloads the file unless the table is still
 * fresh.
 */
#include "plugins/plugin_meminfo.h"
#include "core/hot.h"

#include <cstring>

#include "core/clock.h"
#include "expr/evaluator.h"
#include "hash/hash.h"
#include "plugins/helpers.h"

static HASH MemInfo;
static PLUGIN_STREAM Stream = {"/proc/meminfo"};

static int parse_meminfo()
{
    if (plugin_fresh(&MemInfo, 10))
        return 0;
    if (!plugin_stream_load(&Stream))
        return -1;
    // one time for the whole read
    struct timeval now;
    clock_now(&now);
    char *line;
    size_t length;
    while ((line = plugin_stream_piece(&Stream, 256, &length)) != nullptr) {
        // The search is bounded by the piece's length; a line without a colon is skipped.
        const char *colon = (const char *)memchr(line, ':', length);
        if (colon == nullptr)
            continue;
        size_t nlen;
        const char *name = trim_span(line, (size_t)(colon - line), &nlen);
        size_t vlen;
        const char *value = trim_span(colon + 1, length - (size_t)(colon + 1 - line), &vlen);
        // only sizes are kept: page counts have no unit
        if (vlen < 3 || memcmp(value + vlen - 3, " kB", 3) != 0)
            continue;
        // "MemTotal:  16303 kB" is stored as MemTotal with 16303: vlen is 8, and the three
        // characters of the unit are dropped.
        hash_put_n(&MemInfo, name, nlen, value, vlen - 3, &now);
    }
    return 0;
}

HOT static void my_meminfo(RESULT *result, RESULT *arg1)
{
    plugin_answer(result, parse_meminfo, &MemInfo, arg1);
}

int plugin_init_meminfo()
{
    hash_create(&MemInfo);
    return AddFunction("meminfo", my_meminfo);
}

void plugin_exit_meminfo()
{
    plugin_stream_close(&Stream);
    hash_destroy(&MemInfo);
}
