/*
 * Reads the processor description into a hash of name and value, at most once a second, and
 * answers cpuinfo() by name from it.
 */
#include "plugins/plugin_cpuinfo.h"

#include <cstring>

#include "expr/evaluator.h"
#include "hash/hash.h"
#include "plugins/helpers.h"

static HASH CPUinfo;
static PLUGIN_STREAM Stream = {"/proc/cpuinfo"};

static int parse_cpuinfo()
{
    if (plugin_fresh(&CPUinfo, 1000))
        return 0;
    if (!plugin_stream_load(&Stream))
        return -1;
    char *line;
    while ((line = plugin_stream_piece(&Stream, 256)) != nullptr) {
        // Only the first colon splits, so a value may contain further ones. Lines without a colon,
        // such as the blank ones between processors, are skipped.
        char *colon = strchr(line, ':');
        if (colon == nullptr)
            continue;
        *colon = '\0';
        // with several processors the last one listed wins
        hash_put(&CPUinfo, plugin_trim(line), plugin_trim(colon + 1));
    }
    return 0;
}

static void my_cpuinfo(RESULT *result, RESULT *arg1)
{
    plugin_answer(result, parse_cpuinfo, &CPUinfo, arg1);
}

int plugin_init_cpuinfo()
{
    hash_create(&CPUinfo);
    return AddFunction("cpuinfo", my_cpuinfo);
}

void plugin_exit_cpuinfo()
{
    plugin_stream_close(&Stream);
    hash_destroy(&CPUinfo);
}
