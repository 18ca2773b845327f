/*
 * Registers the expression functions that report display and layout sizes, and brings back
 * displays that went away. A driver calls the lost check after its transfers; the first error
 * marks the display gone and starts a timer, which repeats until a reopen succeeds or the driver
 * stops running.
 */
#include "drivers/drv_generic.h"
#include "core/hot.h"

#include <errno.h>
#include <string.h>

#include "core/debug.h"
#include "core/timer.h"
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
    // A negative result keeps its sign bit through the ORs, so one failure is enough for -1.
    return rc < 0 ? -1 : 0;
}

enum { RETRY_MS = 2000 };

// One try to get a lost display back; the next one is due RETRY_MS later if it fails.
static void lost_retry(void *data)
{
    DRV_LOST *d = (DRV_LOST *)data;
    if (!d->gone || !d->running)
        return;
    if (d->reopen() != 0) {
        message(2, "%s: display still gone: %s", d->driver, strerror(errno));
        timer_add(lost_retry, d, RETRY_MS, 1);
        return;
    }
    // Cleared before the restore, since a driver sends nothing while it is set. If the restore
    // loses the display again, the check starts a new round.
    d->gone = 0;
    d->restore();
    if (d->lost())
        drv_generic_lost_check(d);
    else
        message(0, "%s: display is back", d->driver);
}

HOT void drv_generic_lost_check(DRV_LOST *d)
{
    int err = d->lost();
    // Once gone is set, later errors neither log again nor add a second timer.
    if (d->gone || err == 0)
        return;
    d->gone = 1;
    message(0, "%s: display lost: %s; reopening it every %d seconds", d->driver, strerror(err), RETRY_MS / 1000);
    timer_add(lost_retry, d, RETRY_MS, 1);
}
