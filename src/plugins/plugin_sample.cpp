/*
 * Registers seven functions under the sample:: prefix with the expression evaluator. Each handler
 * reads its arguments through R2N or R2S and writes one number or string into the RESULT it is
 * handed. Nothing is kept between calls, so the handlers may run in any order.
 */
#include "plugins/plugin_sample.h"

#include <ctype.h>
#include <math.h>
#include <string.h>

#include <string>

#include "expr/evaluator.h"

// Null text becomes "", because strlen and std::string must not be given a null pointer.
static const char *text_of(RESULT *arg)
{
    const char *s = R2S(arg);
    return s ? s : "";
}

static void set_number(RESULT *result, double value)
{
    SetResult(&result, R_NUMBER, &value);
}

static void my_mul2(RESULT *result, RESULT *arg)
{
    double x = R2N(arg);
    set_number(result, x + x);
}

static void my_mul3(RESULT *result, RESULT *arg)
{
    set_number(result, R2N(arg) * 3);
}

static void my_answer(RESULT *result)
{
    set_number(result, 42);
}

static void my_diff(RESULT *result, RESULT *arg1, RESULT *arg2)
{
    set_number(result, fabs(R2N(arg1) - R2N(arg2)));
}

static void my_length(RESULT *result, RESULT *arg)
{
    set_number(result, (double)strlen(text_of(arg)));
}

static void my_upcase(RESULT *result, RESULT *arg)
{
    std::string s = text_of(arg);
    // toupper is defined only for unsigned char values and EOF, so a negative char has to be cast
    // first.
    for (char &c : s)
        c = (char)toupper((unsigned char)c);
    SetResult(&result, R_STRING, s.c_str());
}

static void my_concat(RESULT *result, int argc, RESULT *argv[])
{
    std::string s;
    // With no arguments the loop is skipped and the result is the empty string.
    for (int i = 0; i < argc; i++)
        s += text_of(argv[i]);
    SetResult(&result, R_STRING, s.c_str());
}

int plugin_init_sample()
{
    // The codes are ORed, so a failed registration does not stop the later ones but still shows in
    // the return value.
    int rc = AddFunction("sample::mul2", my_mul2);
    rc |= AddFunction("sample::mul3", my_mul3);
    rc |= AddFunction("sample::answer", my_answer);
    rc |= AddFunction("sample::diff", my_diff);
    rc |= AddFunction("sample::length", my_length);
    rc |= AddFunction("sample::upcase", my_upcase);
    rc |= AddFunction("sample::concat", my_concat);
    return rc;
}

void plugin_exit_sample()
{
}
