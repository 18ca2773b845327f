#include "plugins/plugin_meminfo.h"

#include <cstring>

#include "expr/evaluator.h"
#include "hash/hash.h"
#include "plugins/helpers.h"

static HASH MemInfo;
static PLUGIN_STREAM stream = {"/proc/meminfo"};

static int parse_meminfo()
{
    if (plugin_fresh(&MemInfo, 10))
        return 0;
    if (!plugin_stream_load(&stream))
        return -1;
    char *line;
    while ((line = plugin_stream_piece(&stream, 256)) != nullptr) {
        char *colon = strchr(line, ':');
        if (colon == nullptr)
            continue;
        *colon = '\0';
        char *name = plugin_trim(line);
        size_t len;
        char *value = plugin_trim(colon + 1, &len);
        // only sizes are kept: page counts have no unit
        if (len < 3 || memcmp(value + len - 3, " kB", 3) != 0)
            continue;
        value[len - 3] = '\0';
        hash_put(&MemInfo, name, value);
    }
    return 0;
}

static void my_meminfo(RESULT *result, RESULT *arg1)
{
    const char *value = nullptr;
    if (parse_meminfo() == 0)
        value = hash_get(&MemInfo, R2S(arg1), nullptr);
    SetResult(&result, R_STRING, value ? value : "");
}

int plugin_init_meminfo()
{
    hash_create(&MemInfo);
    AddFunction("meminfo", 1, (void (*)())my_meminfo);
    return 0;
}

void plugin_exit_meminfo()
{
    plugin_stream_close(&stream);
    hash_destroy(&MemInfo);
}
