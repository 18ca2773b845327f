/*
 * Gives drivers with general purpose inputs and outputs the LCD::GPI and LCD::GPO functions and
 * the GPO widget. The driver sets GPIS, GPOS and the two hooks before init, because init already
 * clears the outputs through them. Output changes from expressions and widgets meet in set_output,
 * which calls the hook only for a new value.
 */
#include "drivers/drv_generic_gpio.h"

#include "core/debug.h"
#include "expr/evaluator.h"
#include "expr/property.h"
#include "widgets/widget_gpo.h"

#define MAX_GPIO 32

int GPOS = 0;
int GPIS = 0;

int (*drv_generic_gpio_real_set)(const int num, const int val) = nullptr;
int (*drv_generic_gpio_real_get)(const int num) = nullptr;

static int GPO[MAX_GPIO];
static int GPI[MAX_GPIO];
static const char *Section = nullptr;
static const char *Driver = nullptr;

static const char *drv_name()
{
    return Driver ? Driver : "";
}

// The counts the state arrays can hold.
static int gpo_count()
{
    return GPOS < 0 ? 0 : (GPOS > MAX_GPIO ? MAX_GPIO : GPOS);
}

static int gpi_count()
{
    return GPIS < 0 ? 0 : (GPIS > MAX_GPIO ? MAX_GPIO : GPIS);
}

// Keeps what the hook returned, not what was asked for. If a hook turns 5 into 1, asking for 5
// again differs from the stored 1 and is sent again.
static void set_output(int num, int val)
{
    if (val != GPO[num] && drv_generic_gpio_real_set) GPO[num] = drv_generic_gpio_real_set(num, val);
}

static void empty_result(RESULT *result)
{
    SetResult(&result, R_STRING, "");
}

static void my_GPO(RESULT *result, int argc, RESULT *argv[])
{
    if (argc != 1 && argc != 2) {
        message(0, "%s::GPO(): wrong number of parameters", drv_name());
        empty_result(result);
        return;
    }
    // Expressions count from 1, the arrays and hooks from 0.
    int num = widget_trunc(R2N(argv[0]), 0);
    if (num < 1 || num > gpo_count()) {
        message(0, "%s::GPO(%d): GPO out of range (1..%d)", drv_name(), num, GPOS);
        empty_result(result);
        return;
    }
    if (argc == 2) set_output(num - 1, widget_trunc(R2N(argv[1]), 0));
    // Read after a possible set, so the two-argument form returns the resulting state.
    double state = GPO[num - 1];
    SetResult(&result, R_NUMBER, &state);
}

static void my_GPI(RESULT *result, RESULT *arg1)
{
    int num = widget_trunc(R2N(arg1), 0);
    if (num < 1 || num > gpi_count()) {
        message(0, "%s::GPI(%d): GPI out of range (1..%d)", drv_name(), num, GPIS);
        empty_result(result);
        return;
    }
    double value = drv_generic_gpio_get(num - 1);
    SetResult(&result, R_NUMBER, &value);
}

int drv_generic_gpio_init(const char *section, const char *driver)
{
    Section = section;
    Driver = driver;
    message(1, "%s: using %d GPI's and %d GPO's", drv_name(), GPIS, GPOS);
    drv_generic_gpio_clear();

    WIDGET_CLASS wc = Widget_GPO;
    wc.draw = drv_generic_gpio_draw;
    if (widget_register(&wc) < 0)
        return -1;
    if (AddFunction("LCD::GPI", my_GPI) < 0 || AddFunction("LCD::GPO", my_GPO) < 0)
        return -1;
    return 0;
}

int drv_generic_gpio_clear()
{
    for (int i = 0; i < MAX_GPIO; i++) {
        GPO[i] = 0;
        GPI[i] = 0;
    }
    // Calls the hook directly: the stored states are 0 by now, so set_output would see no change
    // and leave the outputs on.
    for (int i = 0; i < gpo_count(); i++)
        if (drv_generic_gpio_real_set) GPO[i] = drv_generic_gpio_real_set(i, 0);
    return 0;
}

// Still switches the outputs off through the hook, so the driver's port has to be open.
int drv_generic_gpio_quit()
{
    message(1, "%s: shutting down GPIO driver.", drv_name());
    drv_generic_gpio_clear();
    return 0;
}

// Takes a number from 0. Returns -1 when it is out of range and 0 when the driver has no input
// hook.
int drv_generic_gpio_get(const int num)
{
    if (num < 0 || num >= gpi_count()) {
        message(0, "%s: gpio_get(%d): GPI out of range (0..%d)", drv_name(), num + 1, GPIS);
        return -1;
    }
    int val = drv_generic_gpio_real_get ? drv_generic_gpio_real_get(num) : 0;
    GPI[num] = val;
    return val;
}

int drv_generic_gpio_draw(WIDGET *W)
{
    if (W == nullptr || W->data == nullptr) return -1;
    WIDGET_GPO *G = (WIDGET_GPO *)W->data;
    // The widget's row serves as the output number, counted from 0; messages add 1.
    int num = W->row;
    int val = widget_trunc(P2N(&G->expression), 0);
    if (num < 0 || num >= gpo_count()) {
        message(0, "%s: gpio_draw(%d): GPO out of range (0..%d)", drv_name(), num + 1, GPOS);
        return -1;
    }
    set_output(num, val);
    return 0;
}
