#include "drivers/drv_generic.h"

#include "drivers/drv.h"
#include "expr/evaluator.h"

static void set_int(RESULT *result, int value)
{
    double v = value;
    SetResult(&result, R_NUMBER, &v);
}

static void my_lcd_height(RESULT *result)
{
    set_int(result, DROWS);
}

static void my_lcd_width(RESULT *result)
{
    set_int(result, DCOLS);
}

static void my_lcd_xres(RESULT *result)
{
    set_int(result, XRES);
}

static void my_lcd_yres(RESULT *result)
{
    set_int(result, YRES);
}

static void my_layout_height(RESULT *result)
{
    set_int(result, LROWS);
}

static void my_layout_width(RESULT *result)
{
    set_int(result, LCOLS);
}

int drv_generic_init()
{
    int rc = 0;
    rc |= AddFunction("LCD::height", my_lcd_height);
    rc |= AddFunction("LCD::width", my_lcd_width);
    rc |= AddFunction("LCD::xres", my_lcd_xres);
    rc |= AddFunction("LCD::yres", my_lcd_yres);
    rc |= AddFunction("Layout::height", my_layout_height);
    rc |= AddFunction("Layout::width", my_layout_width);
    return rc < 0 ? -1 : 0;
}
