#include "plugins/plugin_test.h"

#include <math.h>

#include "expr/evaluator.h"

static int onoff_value[10] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
static double bar_value[10] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
static double bar_step[10];

// Slot floor(n + 0.1) modulo 10; a negative number takes the positive remainder.
static int slot_of(RESULT *arg)
{
    double slot = fmod(floor(R2N(arg) + 0.1), 10.0);
    if (slot < 0)
        slot += 10.0;
    if (!(slot >= 0 && slot < 10))  // NaN or infinity
        return 0;
    return (int)slot;
}

static void my_onoff(RESULT *result, RESULT *arg)
{
    int slot = slot_of(arg);
    onoff_value[slot] = -onoff_value[slot];
    double value = onoff_value[slot];
    SetResult(&result, R_NUMBER, &value);
}

// test::bar(n, max, start, delta): a value bouncing between 0 and max in steps of delta.
static void my_bar(RESULT *result, RESULT *arg1, RESULT *arg2, RESULT *arg3, RESULT *arg4)
{
    int slot = slot_of(arg1);
    double max = R2N(arg2);
    double start = R2N(arg3);
    double delta = R2N(arg4);

    if (fabs(delta) > 0.1) {
        if (bar_value[slot] == -1) {
            bar_value[slot] = start;
            bar_step[slot] = delta;
        }
        bar_value[slot] += bar_step[slot];
    }
    if (bar_value[slot] < 0 || bar_value[slot] > max) {
        bar_step[slot] = -bar_step[slot];
        bar_value[slot] += bar_step[slot];
    }
    double value = bar_value[slot];
    SetResult(&result, R_NUMBER, &value);
}

int plugin_init_test()
{
    int rc = AddFunction("test::onoff", my_onoff);
    rc |= AddFunction("test::bar", my_bar);
    return rc;
}

void plugin_exit_test()
{
}
