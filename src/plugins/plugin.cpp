#include "plugins/plugin.h"

#include "core/debug.h"
#include "expr/evaluator.h"

// Every plugin, one line each, in its start order. Stopping runs the same order from
// the first plugin after the built-in library, which stops last (no exit of a plugin
// that reads the host may find the library gone). A new plugin is one more line here.
#define PLUGINS(X)                                                 \
    X(cfg)         /*  1: the built-in library, cfg to time */     \
    X(math)        /*  2 */                                        \
    X(string)      /*  3 */                                        \
    X(test)        /*  4 */                                        \
    X(time)        /*  5 */                                        \
    X(apm)         /*  6: the plugins that read the host */        \
    X(cpuinfo)     /*  7 */                                        \
    X(diskstats)   /*  8 */                                        \
    X(dvb)         /*  9 */                                        \
    X(exec)        /* 10 */                                        \
    X(file)        /* 11 */                                        \
    X(i2c_sensors) /* 12 */                                        \
    X(iconv)       /* 13 */                                        \
    X(imon)        /* 14 */                                        \
    X(isdn)        /* 15 */                                        \
    X(kvv)         /* 16 */                                        \
    X(loadavg)     /* 17 */                                        \
    X(meminfo)     /* 18 */                                        \
    X(netdev)      /* 19 */                                        \
    X(pop3)        /* 20 */                                        \
    X(ppp)         /* 21 */                                        \
    X(proc_stat)   /* 22 */                                        \
    X(sample)      /* 23 */                                        \
    X(seti)        /* 24 */                                        \
    X(statfs)      /* 25 */                                        \
    X(uname)       /* 26 */                                        \
    X(uptime)      /* 27 */                                        \
    X(wireless)    /* 28 */                                        \
    X(xmms)        /* 29 */                                        \
    X(hwmon)       /* 30: the plugins beside the specified ones */ \
    X(pressure)    /* 31 */                                        \
    X(thermal)     /* 32 */                                        \
    X(cpufreq)     /* 33 */                                        \
    X(battery)     /* 34 */

// the entry points every plugin module defines
#define DECLARE(name)         \
    int plugin_init_##name(); \
    void plugin_exit_##name();
PLUGINS(DECLARE)
#undef DECLARE

typedef struct PLUGIN {
    const char *name;
    int (*init)();
    void (*exit)();
} PLUGIN;

#define ENTRY(name) {#name, plugin_init_##name, plugin_exit_##name},
static constexpr PLUGIN Plugins[] = {PLUGINS(ENTRY)};
#undef ENTRY

static constexpr int nPlugins = (int)(sizeof(Plugins) / sizeof(Plugins[0]));
// cfg, math, string, test and time
static constexpr int LIBRARY = 5;
static_assert(Plugins[LIBRARY - 1].init == plugin_init_time, "the built-in library ends with time");

int plugin_init()
{
    // every plugin starts, even after one failed: it has said why, and start-up ends on the failure
    int rc = 0;
    for (const PLUGIN &plugin : Plugins) {
        if (plugin.init() < 0) {
            message(0, "plugin %s failed to start", plugin.name);
            rc = -1;
        }
    }
    return rc;
}

void plugin_exit()
{
    for (int i = 0; i < nPlugins; i++)
        Plugins[(LIBRARY + i) % nPlugins].exit();
    DeleteFunctions();
    DeleteVariables();
}
