/*
 * Looks up single figures in the kernel's three pressure files. The three functions share answer,
 * which checks the names, loads the resource's file through the attrfile helpers and has
 * find_value locate the figure in the text. Paths are built at init, so that must run before the
 * first call.
 */
#include "plugins/plugin_pressure.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "core/debug.h"
#include "expr/evaluator.h"
#include "plugins/attrfile.h"
#include "plugins/helpers.h"

// as loadavg, whose modern replacement this is
#define WINDOW_MS 10

// The values index both files and resources, so the order must match the names below; RESOURCES is
// the count.
enum { CPU,
       MEMORY,
       IO,
       RESOURCES };
static ATTR_FILE files[RESOURCES];
static const char *const resources[RESOURCES] = {"cpu", "memory", "io"};
static const char *const fields[] = {"avg10", "avg60", "avg300", "total"};
static const char *const lines[] = {"some", "full"};

// The value of field on the line that begins with kind, as text; null if there is none.
static const char *find_value(const char *text, const char *kind, const char *field)
{
    size_t klen = strlen(kind), flen = strlen(field);
    // The second step moves past the newline only if there is one, so a last line without it stops
    // at the terminator.
    for (const char *line = text; *line != '\0'; line += strcspn(line, "\n"), line += *line == '\n') {
        if (strncmp(line, kind, klen) != 0 || line[klen] != ' ')
            continue;
        const char *end = line + strcspn(line, "\n");
        for (const char *p = line + klen; p < end; p += strcspn(p, " \n")) {
            p += strspn(p, " ");
            // The '=' makes sure that the whole name matched. In "some avg10=0.12 avg60=0.05" the
            // field avg60 yields a pointer to "0.05", inside the text.
            if (strncmp(p, field, flen) == 0 && p[flen] == '=')
                return p + flen + 1;
        }
        return nullptr;
    }
    return nullptr;
}

static void answer(RESULT *result, int resource, RESULT *kind_arg, RESULT *field_arg)
{
    // Set first, so that each early return below leaves an empty string as the answer.
    SetResult(&result, R_STRING, "");
    const char *kind = R2S(kind_arg);
    const char *field = R2S(field_arg);
    kind = kind ? kind : "";
    field = field ? field : "";
    // 10, 60 and 300 stand for their averages
    char name[16];
    // '60' becomes avg60. An empty field would pass the strspn test, hence the check of *field; at
    // most seven digits plus "avg" fit into name.
    if (strspn(field, "0123456789") == strlen(field) && *field != '\0' && strlen(field) < 8)
        snprintf(name, sizeof(name), "avg%s", field);
    else
        snprintf(name, sizeof(name), "%.15s", field);
    int k = plugin_lookup(kind, lines, 2);
    int f = plugin_lookup(name, fields, 4);
    if (k < 0 || f < 0) {
        message(0, "pressure::%s('%s', '%s'): use 'some' or 'full' and 10, 60, 300 or 'total'", resources[resource],
                kind, field);
        return;
    }
    ATTR_FILE *file = &files[resource];
    if (!attr_load(file, WINDOW_MS)) {
        attr_report("pressure", file);
        return;
    }
    attr_works(file);
    const char *value = find_value(file->text, lines[k], fields[f]);
    if (value == nullptr) {
        // the cpu file has no full line before Linux 5.13
        message(0, "pressure: no %s %s in %s", lines[k], fields[f], file->path.c_str());
        return;
    }
    // strtod stops at the blank or newline after the figure, so the rest of the text does no harm.
    double number = strtod(value, nullptr);
    SetResult(&result, R_NUMBER, &number);
}

// The callback is not told which resource is meant, so each one gets its own instance.
template <int RESOURCE>
static void my_pressure(RESULT *result, RESULT *kind, RESULT *field)
{
    answer(result, RESOURCE, kind, field);
}

int plugin_init_pressure()
{
    for (int r = 0; r < RESOURCES; r++)
        files[r].path = std::string("/proc/pressure/") + resources[r];
    int rc = 0;
    rc |= AddFunction("pressure::cpu", my_pressure<CPU>);
    rc |= AddFunction("pressure::memory", my_pressure<MEMORY>);
    rc |= AddFunction("pressure::io", my_pressure<IO>);
    return rc;
}

void plugin_exit_pressure()
{
    for (ATTR_FILE &file : files) {
        attr_close(&file);
        file.reported = false;
    }
}
