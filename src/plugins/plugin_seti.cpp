#include "plugins/plugin_seti.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/cfg.h"
#include "core/debug.h"
#include "core/sysroot.h"
#include "expr/evaluator.h"
#include "hash/hash.h"
#include "plugins/helpers.h"

#define SECTION "Plugin:Seti"
#define DIRKEY "Directory"
#define STATE_FILE "state.sah"

static HASH SETI;
static char StateFile[256];  // the state file's path, empty until configured
static int Fatal = 0;

// Reads "Directory" once; 0, or -1 with the plugin off for good.
static int configure()
{
    char *dir = cfg_get(SECTION, DIRKEY, nullptr);
    if (dir == nullptr || *dir == '\0') {
        message(0, "no '%s.%s' entry from %s\n", SECTION, DIRKEY, cfg_source());
        free(dir);
        Fatal = 1;
        return -1;
    }
    size_t len = strlen(dir);
    // 244 characters leave room for the slash and the file name in fn
    if (len > 244) {
        message(0, "entry '%s.%s' too long from %s!\n", SECTION, DIRKEY, cfg_source());
        free(dir);
        Fatal = 1;
        return -1;
    }
    snprintf(StateFile, sizeof(StateFile), "%s%s%s", dir, dir[len - 1] == '/' ? "" : "/", STATE_FILE);
    free(dir);
    return 0;
}

static int parse_seti()
{
    // a missing or bad setting was reported once and stops the plugin
    if (Fatal)
        return -1;
    if (plugin_fresh(&SETI, 100))
        return 0;
    if (StateFile[0] == '\0' && configure() != 0)
        return -1;
    const char *why;
    FILE *stream = plugin_open_user(sysroot_path(StateFile).c_str(), &why);
    if (stream == nullptr) {
        if (why != nullptr)
            message(0, "fopen(%s) failed: %s", StateFile, why);
        return -1;
    }
    char line[256];
    while (plugin_read_line(stream, line, sizeof(line))) {
        char *equal = strchr(line, '=');
        if (equal == nullptr)
            continue;
        *equal = '\0';
        hash_put(&SETI, plugin_trim(line), plugin_trim(equal + 1));
    }
    fclose(stream);
    return 0;
}

static void my_seti(RESULT *result, RESULT *arg1)
{
    plugin_answer(result, parse_seti, &SETI, arg1);
}

int plugin_init_seti()
{
    hash_create(&SETI);
    return AddFunction("seti", my_seti);
}

void plugin_exit_seti()
{
    hash_destroy(&SETI);
    StateFile[0] = '\0';
    Fatal = 0;
}
