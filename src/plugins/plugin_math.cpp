/*
 * Makes numeric functions, mostly from the C library, callable from expressions. The numeric
 * wrappers turn their arguments into doubles with R2N and pass the value to set_number, while
 * decode copies one of its arguments instead. Argument ranges are left to the library: sqrt(-1)
 * gives NaN.
 */
#include "plugins/plugin_math.h"

#include <math.h>

#include "core/debug.h"
#include "expr/evaluator.h"

static void set_number(RESULT *result, double value)
{
    SetResult(&result, R_NUMBER, &value);
}

static void my_sqrt(RESULT *result, RESULT *x)
{
    set_number(result, sqrt(R2N(x)));
}

static void my_exp(RESULT *result, RESULT *x)
{
    set_number(result, exp(R2N(x)));
}

// Natural logarithm: 0 gives minus infinity, a negative number NaN.
static void my_ln(RESULT *result, RESULT *x)
{
    set_number(result, log(R2N(x)));
}

static void my_log(RESULT *result, RESULT *x)
{
    set_number(result, log10(R2N(x)));
}

static void my_sin(RESULT *result, RESULT *x)
{
    set_number(result, sin(R2N(x)));
}

static void my_cos(RESULT *result, RESULT *x)
{
    set_number(result, cos(R2N(x)));
}

static void my_tan(RESULT *result, RESULT *x)
{
    set_number(result, tan(R2N(x)));
}

// With a NaN on either side the comparison is false and the second argument is returned.
static void my_min(RESULT *result, RESULT *arg1, RESULT *arg2)
{
    double x = R2N(arg1), y = R2N(arg2);
    set_number(result, y > x ? x : y);
}

static void my_max(RESULT *result, RESULT *arg1, RESULT *arg2)
{
    double x = R2N(arg1), y = R2N(arg2);
    set_number(result, x > y ? x : y);
}

// Rounds towards minus infinity: -1.5 gives -2.
static void my_floor(RESULT *result, RESULT *x)
{
    set_number(result, floor(R2N(x)));
}

static void my_ceil(RESULT *result, RESULT *x)
{
    set_number(result, ceil(R2N(x)));
}

// decode(i, a0, a1, ...): the argument a<i>, or the empty string when i is out of range.
static void my_decode(RESULT *result, int argc, RESULT *argv[])
{
    if (argc < 2) {
        message(0, "decode(): wrong number of parameters");
        SetResult(&result, R_STRING, "");
        return;
    }
    // decode(1.9, 'a', 'b') has argc 3 and i 1, so argv[2], 'b', is copied. The index stays a
    // double until it has passed the range test, because casting a huge value to int is undefined;
    // NaN fails the test.
    double i = trunc(R2N(argv[0]));
    if (i >= 0 && i < argc - 1)
        CopyResult(&result, argv[(int)i + 1]);
    else
        SetResult(&result, R_STRING, "");
}

int plugin_init_math()
{
    SetVariableNumeric("Pi", 3.141592653589793);
    SetVariableNumeric("e", 2.718281828459045);

    int rc = AddFunction("sqrt", my_sqrt);
    rc |= AddFunction("exp", my_exp);
    rc |= AddFunction("ln", my_ln);
    rc |= AddFunction("log", my_log);
    rc |= AddFunction("sin", my_sin);
    rc |= AddFunction("cos", my_cos);
    rc |= AddFunction("tan", my_tan);
    rc |= AddFunction("min", my_min);
    rc |= AddFunction("max", my_max);
    rc |= AddFunction("floor", my_floor);
    rc |= AddFunction("ceil", my_ceil);
    rc |= AddFunction("decode", my_decode);
    return rc;
}

void plugin_exit_math()
{
}
