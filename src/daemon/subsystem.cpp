#include "daemon/subsystem.h"

#include <stdlib.h>
#include <string.h>

#include "config/cfg.h"
#include "core/debug.h"
#include "core/notify.h"
#include "core/pid.h"
#include "core/qprintf.h"
#include "core/timer.h"
#include "daemon/drv.h"
#include "daemon/mainloop.h"
#include "plugins/plugin.h"
#include "server/server.h"
#include "widgets/layout.h"
#include "widgets/widget.h"
#include "widgets/widget_timer.h"

STARTUP startup = {"/etc/velmora.conf", "/var/run/velmora.pid", 0, 0, {0}, nullptr};

static int start_configuration()
{
    return cfg_init(startup.cfg) == -1 ? -1 : 0;
}

static void stop_configuration()
{
    cfg_exit();
}

static int start_plugins()
{
    return plugin_init() == -1 ? -1 : 0;
}

// A key start-up cannot go on without; null (and said so) when absent or empty.
static char *required(const char *section, const char *key)
{
    char *value = cfg_get(section, key, nullptr);
    if (value != nullptr && *value != '\0')
        return value;
    if (section)
        message(0, "missing '%s.%s' entry in %s!", section, key, cfg_source());
    else
        message(0, "missing '%s' entry in %s!", key, cfg_source());
    cfg_explain_empty(section, key);
    free(value);
    return nullptr;
}

// The top-level Display names the section whose Driver start-up loads.
static int start_display()
{
    char *display = required(nullptr, "Display");
    if (display == nullptr)
        return -1;
    qprintf(startup.section, sizeof(startup.section), "Display:%s", display);
    free(display);
    startup.driver = required(startup.section, "Driver");
    return startup.driver ? 0 : -1;
}

static void stop_display()
{
    free(startup.driver);
    startup.driver = nullptr;
}

static int start_detach()
{
    if (!running_foreground)
        daemonize(startup.pidfile);
    return 0;
}

// Only the process that took the PID file removes it.
static void stop_detach()
{
    if (running_background)
        pid_exit(startup.pidfile);
}

static void stop_widgets()
{
    widget_unregister();
}

static int start_driver()
{
    if (startup.quiet == 0)
        cfg_number(nullptr, "Quiet", 0, 0, 1, &startup.quiet);

    // A stop during the driver's start-up waits is kept for the main loop, which then
    // ends at once: the display never stops mid-transfer and always gets its farewell.
    if (!startup.interactive)
        mainloop_signals();

    message(2, "velmora: initializing driver %s", startup.driver);
    return drv_init(startup.section, startup.driver, startup.quiet) == -1 ? -1 : 0;
}

static void stop_driver()
{
    drv_quit(startup.quiet);
}

static int start_timer_class()
{
    return widget_timer_register();
}

static int start_layout()
{
    char *layout = required(nullptr, "Layout");
    if (layout == nullptr)
        return -1;
    int rc = layout_init(layout);
    if (rc == 0)
        notify_status(startup.section + 8, layout);
    free(layout);
    return rc;
}

// Plugins register every function before a widget compiles an expression (trees point into
// the function table); the widget table outlives the driver, whose quit ends the widgets.
const SUBSYSTEM Subsystems[] = {
    {"timers", nullptr, timer_exit},
    {"configuration", start_configuration, stop_configuration},
    {"plugins", start_plugins, plugin_exit},
    {"display", start_display, stop_display},
    {"detach", start_detach, stop_detach},
    {"widgets", nullptr, stop_widgets},
    {"driver", start_driver, stop_driver},
    {"timer class", start_timer_class, nullptr},
    {"layout", start_layout, nullptr},
    {"server", server_start, server_stop},
    {nullptr, nullptr, nullptr},
};

static int started = 0;  // entries of the table started so far

void subsystem_start(const char *last)
{
    for (; Subsystems[started].name != nullptr; started++) {
        const SUBSYSTEM &s = Subsystems[started];
        if (s.start && s.start() < 0)
            mainloop_abort();
        if (strcmp(s.name, last) == 0) {
            started++;
            return;
        }
    }
}

void subsystem_stop()
{
    while (started > 0) {
        const SUBSYSTEM &s = Subsystems[--started];
        if (s.stop)
            s.stop();
    }
}

void subsystem_stop_all()
{
    int n = 0;
    while (Subsystems[n].name != nullptr)
        n++;
    while (n > 0)
        if (Subsystems[--n].stop)
            Subsystems[n].stop();
    started = 0;
}
