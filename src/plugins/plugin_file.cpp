/*
 * Answers file::readline() by opening the named file, reading from its start up to the wanted line
 * and closing it again. Nothing is kept between calls, so the cost grows with the line number.
 */
#include "plugins/plugin_file.h"

#include <cstdio>

#include "core/debug.h"
#include "expr/evaluator.h"
#include "plugins/helpers.h"

static void my_readline(RESULT *result, RESULT *arg1, RESULT *arg2)
{
    const char *name = R2S(arg1);
    if (name == nullptr)
        name = "";
    int n = plugin_trunc(R2N(arg2));
    const char *why;
    FILE *file = plugin_open_user(name, &why);
    if (file == nullptr) {
        // The reason is compared by address, so it has to be the shared constant itself and not an
        // equal text. A null reason gives an empty answer without a message.
        if (why == plugin_not_regular)
            message(0, "readline couldn't open file '%s': %s", name, why);
        else if (why != nullptr)
            message(0, "readline couldn't open file '%s'", name);
        SetResult(&result, R_STRING, "");
        return;
    }
    char line[80];
    int count = 0;
    bool found = false;
    // a line number below 1 reads nothing; a last line without a line end still counts
    while (n >= 1 && plugin_read_line(file, line, sizeof(line))) {
        // Counting before comparing makes the first line number 1; for n = 3 the loop stops after
        // the third read with that line still in the buffer.
        if (++count == n) {
            found = true;
            break;
        }
    }
    fclose(file);
    if (!found) {
        message(0, "readline requested line %d but file only had %d lines", n, count);
        SetResult(&result, R_STRING, "");
        return;
    }
    SetResult(&result, R_STRING, line);
}

int plugin_init_file()
{
    return AddFunction("file::readline", my_readline);
}

void plugin_exit_file()
{
}
