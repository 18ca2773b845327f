/*
 * Looks a display driver up by name in a null-terminated table and passes start-up and shutdown on
 * to it. drv_init records the driver in Drv only when its start succeeds, and drv_quit acts on
 * that pointer alone. Without a started driver, drv_quit calls nothing and returns 0.
 */
#include "daemon/drv.h"

#include <stdio.h>
#include <string.h>

#include "core/debug.h"
#include "drivers/drv_HD44780.h"
#include "drivers/drv_SSD1306.h"

char *output = nullptr;

// Every display driver built into the executable; the only place a driver is named.
static DRIVER *Driver[] = {
    &drv_HD44780,
    &drv_SSD1306,
    nullptr,
};

static DRIVER *Drv = nullptr;

int drv_list()
{
    printf("available display drivers:");
    for (int i = 0; Driver[i] != nullptr; i++) {
        printf("\n   %-20s: ", Driver[i]->name);
        if (Driver[i]->list)
            Driver[i]->list();
    }
    printf("\n");
    fflush(stdout);
    return 0;
}

int drv_exists(const char *driver)
{
    for (int i = 0; Driver[i] != nullptr; i++)
        if (strcmp(Driver[i]->name, driver) == 0)
            return 1;
    return 0;
}

int drv_init(const char *section, const char *driver, const int quiet)
{
    for (int i = 0; Driver[i] != nullptr; i++) {
        if (strcmp(Driver[i]->name, driver) == 0) {
            // only a driver that started is asked to quit
            int rc = Driver[i]->init ? Driver[i]->init(section, quiet) : 0;
            // A driver without an init function counts as started, since rc is then 0.
            if (rc == 0)
                Drv = Driver[i];
            return rc;
        }
    }
    message(0, "drv_init(%s) failed: no such driver", driver);
    message(0, "'velmora -l' lists the drivers built in; %s.Driver names one, in single quotes", section);
    return -1;
}

int drv_quit(const int quiet)
{
    DRIVER *drv = Drv;
    // Cleared before quit is called, so a second drv_quit, even one made from within the driver's
    // quit, finds nothing to do.
    Drv = nullptr;
    if (drv == nullptr || drv->quit == nullptr)
        return 0;
    return drv->quit(quiet);
}
