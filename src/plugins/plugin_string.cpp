/*
 * Gives expressions four byte-based string functions and registers them with the evaluator.
 * Arguments pass through text_of, which turns null into "", and substr also sends its numbers
 * through offset_of, so the pointer arithmetic stays inside the text. No state is kept between
 * calls.
 */
#include "plugins/plugin_string.h"

#include <ctype.h>
#include <math.h>
#include <string.h>

#include <string>

#include "core/debug.h"
#include "expr/evaluator.h"

static const char *text_of(RESULT *arg)
{
    const char *s = R2S(arg);
    return s ? s : "";
}

// A number as a byte offset: truncated, negative (and NaN) counts as 0, capped at limit.
static size_t offset_of(double value, size_t limit)
{
    value = trunc(value);
    // Written as a negation because NaN fails every comparison and so lands here too.
    if (!(value > 0))
        return 0;
    // Tested before the cast, since converting a double too large for size_t is undefined.
    if (value >= (double)limit)
        return limit;
    return (size_t)value;
}

static void my_strlen(RESULT *result, RESULT *arg)
{
    double len = (double)strlen(text_of(arg));
    SetResult(&result, R_NUMBER, &len);
}

static void my_strupper(RESULT *result, RESULT *arg)
{
    std::string s = text_of(arg);
    for (char &c : s)
        c = (char)toupper((unsigned char)c);
    SetResult(&result, R_STRING, s.c_str());
}

static void my_strstr(RESULT *result, RESULT *haystack, RESULT *needle)
{
    const char *h = text_of(haystack);
    const char *p = strstr(h, text_of(needle));
    // Byte offset from 0, or -1 when absent; an empty needle is found at 0.
    double pos = p ? (double)(p - h) : -1.0;
    SetResult(&result, R_NUMBER, &pos);
}

// substr(s, start) or substr(s, start, length), in bytes.
static void my_substr(RESULT *result, int argc, RESULT *argv[])
{
    if (argc != 2 && argc != 3) {
        message(0, "substr(): wrong number of parameters");
        SetResult(&result, R_STRING, "");
        return;
    }
    const char *s = text_of(argv[0]);
    size_t len = strlen(s);
    size_t start = offset_of(R2N(argv[1]), len);
    size_t count = len - start;
    // The length is capped at what is left: substr("hello", 3, 9) has start 3 and count 2, giving
    // "lo".
    if (argc == 3)
        count = offset_of(R2N(argv[2]), count);
    std::string part(s + start, count);
    SetResult(&result, R_STRING, part.c_str());
}

int plugin_init_string()
{
    int rc = AddFunction("strlen", my_strlen);
    rc |= AddFunction("strupper", my_strupper);
    rc |= AddFunction("strstr", my_strstr);
    rc |= AddFunction("substr", my_substr);
    return rc;
}

void plugin_exit_string()
{
}
