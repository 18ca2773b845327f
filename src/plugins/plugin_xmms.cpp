/*
 * Answers xmms(key) from a hash table that parse_xmms_info() refills from the colon-separated
 * lines of the status file. plugin_answer() is handed that parser together with the table and the
 * argument. The table has to exist before the function can be called, so init creates it ahead of
 * registering.
 */
#include "plugins/plugin_xmms.h"

#include <cstdio>
#include <cstring>

#include "core/debug.h"
#include "core/sysroot.h"
#include "expr/evaluator.h"
#include "hash/hash.h"
#include "plugins/helpers.h"

static HASH Xmms;

static int parse_xmms_info()
{
    // a table never stored into is as old as it gets
    if ((unsigned int)hash_age(&Xmms, nullptr) <= 200)
        return 0;
    const char *why;
    FILE *stream = plugin_open_user(sysroot_path("/tmp/xmms-info").c_str(), &why);
    if (stream == nullptr) {
        // anyone may put something else at this path in /tmp
        if (why == plugin_not_regular)
            message(0, "xmms: /tmp/xmms-info is %s", why);
        else if (why != nullptr)
            message(0, "Error: Cannot open XMMS-Info Stream! Is XMMS started?");
        return -1;
    }
    char line[200];
    while (plugin_read_line(stream, line, sizeof(line))) {
        // Only the first colon splits the line, so a value such as 3:45 keeps its own.
        char *colon = strchr(line, ':');
        if (colon == nullptr)
            continue;
        *colon = '\0';
        hash_put(&Xmms, plugin_trim(line), plugin_trim(colon + 1));
    }
    fclose(stream);
    return 0;
}

static void my_xmms(RESULT *result, RESULT *arg1)
{
    plugin_answer(result, parse_xmms_info, &Xmms, arg1);
}

int plugin_init_xmms()
{
    hash_create(&Xmms);
    return AddFunction("xmms", my_xmms);
}

void plugin_exit_xmms()
{
    hash_destroy(&Xmms);
}
