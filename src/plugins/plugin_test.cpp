/*
 * Produces changing numbers from ten slots of static state, one step per evaluation. Both
 * functions pick their slot with slot_of, so calls whose first arguments map to the same slot
 * share and advance the same value.
 */
#include "plugins/plugin_test.h"

#include <math.h>

#include "expr/evaluator.h"

static int OnOffValue[10] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
// -1 marks a slot that has not started; my_bar then takes start and delta from the call.
static double BarValue[10] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
static double BarStep[10];

// Slot floor(n + 0.1) modulo 10; a negative number takes the positive remainder.
static int slot_of(RESULT *arg)
{
    // For -3: floor(-2.9) is -3, fmod keeps -3, and adding 10 gives slot 7.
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
    OnOffValue[slot] = -OnOffValue[slot];
    double value = OnOffValue[slot];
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
        if (BarValue[slot] == -1) {
            BarValue[slot] = start;
            BarStep[slot] = delta;
        }
        BarValue[slot] += BarStep[slot];
    }
    // A step past either end is turned round and undone. With max 10, start 0 and delta 4 the
    // calls give 4, 8, 8 (12 was undone), 4, 0, 0, 4.
    if (BarValue[slot] < 0 || BarValue[slot] > max) {
        BarStep[slot] = -BarStep[slot];
        BarValue[slot] += BarStep[slot];
    }
    double value = BarValue[slot];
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
