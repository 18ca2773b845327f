#include "plugins/plugin_statfs.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <sys/vfs.h>

#include "core/debug.h"
#include "expr/evaluator.h"
#include "plugins/helpers.h"

static const char *const fields[] = {"type", "bsize", "blocks", "bfree", "bavail", "files", "ffree", "namelen"};

static void my_statfs(RESULT *result, RESULT *arg1, RESULT *arg2)
{
    const char *path = R2S(arg1);
    const char *field = R2S(arg2);
    // an argument without any value (a function that set none) reads as empty text
    if (path == nullptr)
        path = "";
    if (field == nullptr)
        field = "";
    struct statfs buf;
    if (statfs(path, &buf) != 0) {
        // once per path, not on every update
        if (plugin_first_failure(path))
            message(0, "statfs(%s) failed: %s", path, strerror(errno));
        SetResult(&result, R_STRING, "");
        return;
    }
    plugin_path_works(path);
    double value;
    // counts keep all their bits: a large file system has more than 2^32 blocks
    switch (plugin_lookup(field, fields, 8)) {
    case 0: value = (int32_t)buf.f_type; break;
    case 1: value = (int32_t)buf.f_bsize; break;
    case 2: value = (double)buf.f_blocks; break;
    case 3: value = (double)buf.f_bfree; break;
    case 4: value = (double)buf.f_bavail; break;
    case 5: value = (double)buf.f_files; break;
    case 6: value = (double)buf.f_ffree; break;
    case 7: value = (int32_t)buf.f_namelen; break;
    default:
        message(0, "statfs: unknown field '%s'", field);
        value = -1;
        break;
    }
    SetResult(&result, R_NUMBER, &value);
}

int plugin_init_statfs()
{
    return AddFunction("statfs", my_statfs);
}

void plugin_exit_statfs()
{
}
