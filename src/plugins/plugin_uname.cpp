/*
 * Answers uname(field) by asking the kernel on each call and picking one member of the record. The
 * field name is turned into an index by plugin_lookup, and the switch maps that index to the
 * member.
 */
#include "plugins/plugin_uname.h"

#include <cerrno>
#include <cstring>
#include <sys/utsname.h>

#include "core/debug.h"
#include "expr/evaluator.h"
#include "plugins/helpers.h"

// The order is tied to the case numbers in my_uname, and the length to the 6 passed there; change
// them together.
static const char *const fields[] = {"sysname", "nodename", "release", "version", "machine", "domainname"};

static void my_uname(RESULT *result, RESULT *arg1)
{
    struct utsname buf;
    if (uname(&buf) != 0) {
        message(0, "uname() failed: %s", strerror(errno));
        SetResult(&result, R_STRING, "");
        return;
    }
    const char *field = R2S(arg1);
    const char *value;
    switch (plugin_lookup(field, fields, 6)) {
    case 0: value = buf.sysname; break;
    case 1: value = buf.nodename; break;
    case 2: value = buf.release; break;
    case 3: value = buf.version; break;
    case 4: value = buf.machine; break;
    case 5: value = buf.domainname; break;
    // An unknown name is logged and answered with the empty string.
    default:
        message(0, "uname: unknown field '%s'", field);
        value = "";
        break;
    }
    SetResult(&result, R_STRING, value);
}

int plugin_init_uname()
{
    return AddFunction("uname", my_uname);
}

void plugin_exit_uname()
{
}
