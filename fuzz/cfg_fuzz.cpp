// Reads arbitrary bytes as a whole configuration file, with the first line also given
// as a -c override, then reads the store back: listings, raw, evaluated and numeric
// lookups of the keys found, and the Variables section through the cfg plugin.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "config/cfg.h"
#include "core/debug.h"
#include "expr/evaluator.h"
#include "plugins/plugin_cfg.h"
#include "plugins/plugin_math.h"
#include "plugins/plugin_string.h"

namespace {

std::string path;
int writer = -1;

void quiet(int, const char *)
{
}

void cleanup()
{
    if (writer >= 0)
        close(writer);
    if (!path.empty())
        unlink(path.c_str());
}

// Looks up every key named in a listing (at most a few dozen: lookups bisect anyway).
void read_back(const char *section)
{
    char *list = cfg_list(section);
    if (list == nullptr)
        abort();
    int count = 0;
    for (char *p = list; *p && count < 32; count++) {
        char *end = strchr(p, '|');
        if (end)
            *end = '\0';
        const char *raw = cfg_get_raw(section, p, nullptr);
        if (raw == nullptr)
            abort();  // a listed key must be found again
        free(cfg_get(section, p, "default"));
        int value;
        cfg_number(section, p, 7, 0, 100, &value);
        if (!end)
            break;
        p = end + 1;
    }
    free(list);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    char templ[] = "/dev/shm/velmora-cfg-fuzz-XXXXXX";
    char templ_tmp[] = "/tmp/velmora-cfg-fuzz-XXXXXX";
    writer = mkstemp(templ);
    if (writer >= 0) {
        path = templ;
    } else {
        writer = mkstemp(templ_tmp);
        path = templ_tmp;
    }
    if (writer < 0)
        abort();
    fchmod(writer, 0600);
    atexit(cleanup);
    message_hook(quiet);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (ftruncate(writer, 0) < 0 || pwrite(writer, data, size, 0) != (ssize_t)size)
        abort();

    const uint8_t *nl = (const uint8_t *)memchr(data, '\n', size);
    std::string first((const char *)data, nl ? (size_t)(nl - data) : size);
    cfg_cmd(first.c_str());  // stops at an embedded NUL, as a real argument would

    if (cfg_init(path.c_str()) == 0 && strcmp(cfg_source(), path.c_str()) != 0)
        abort();
    // entries stored before a syntax error stay, so read back in any case
    read_back(nullptr);
    read_back("Variables");
    read_back("Display:LCD");
    read_back("Widget:CPU");

    // the Variables section is evaluated when the cfg plugin starts (before cfg() exists);
    // cfg() reading itself is bounded by its call limits and tested, and here it would
    // only draw the fuzzer into 256 nested evaluations per input
    plugin_init_cfg();
    plugin_init_math();
    plugin_init_string();
    plugin_exit_cfg();
    plugin_exit_math();
    plugin_exit_string();
    DeleteFunctions();
    DeleteVariables();
    cfg_exit();
    return 0;
}
