#include "plugins/plugin.h"

#include "expr/evaluator.h"
#include "plugins/plugin_apm.h"
#include "plugins/plugin_cfg.h"
#include "plugins/plugin_cpuinfo.h"
#include "plugins/plugin_diskstats.h"
#include "plugins/plugin_dvb.h"
#include "plugins/plugin_exec.h"
#include "plugins/plugin_file.h"
#include "plugins/plugin_imon.h"
#include "plugins/plugin_i2c_sensors.h"
#include "plugins/plugin_iconv.h"
#include "plugins/plugin_isdn.h"
#include "plugins/plugin_kvv.h"
#include "plugins/plugin_loadavg.h"
#include "plugins/plugin_math.h"
#include "plugins/plugin_meminfo.h"
#include "plugins/plugin_netdev.h"
#include "plugins/plugin_pop3.h"
#include "plugins/plugin_ppp.h"
#include "plugins/plugin_proc_stat.h"
#include "plugins/plugin_sample.h"
#include "plugins/plugin_seti.h"
#include "plugins/plugin_statfs.h"
#include "plugins/plugin_string.h"
#include "plugins/plugin_test.h"
#include "plugins/plugin_time.h"
#include "plugins/plugin_uname.h"
#include "plugins/plugin_uptime.h"
#include "plugins/plugin_wireless.h"
#include "plugins/plugin_xmms.h"
// A new plugin adds its header here and one line in each table below.

typedef int (*PLUGIN_INIT)();
typedef void (*PLUGIN_EXIT)();

// The fixed start order; plugins not built yet are commented out in their place.
static const PLUGIN_INIT Inits[] = {
    plugin_init_cfg,     //  1
    plugin_init_math,    //  2
    plugin_init_string,  //  3
    plugin_init_test,    //  4
    plugin_init_time,    //  5
    plugin_init_apm,     //  6
    plugin_init_cpuinfo, //  7
    plugin_init_diskstats, //  8
    plugin_init_dvb,             //  9
    plugin_init_exec,    // 10
    plugin_init_file,    // 11
    plugin_init_i2c_sensors,     // 12
    plugin_init_iconv,           // 13
    plugin_init_imon,    // 14
    plugin_init_isdn,            // 15
    plugin_init_kvv,     // 16
    plugin_init_loadavg, // 17
    plugin_init_meminfo, // 18
    plugin_init_netdev,  // 19
    plugin_init_pop3,    // 20
    plugin_init_ppp,             // 21
    plugin_init_proc_stat, // 22
    plugin_init_sample,  // 23
    plugin_init_seti,            // 24
    plugin_init_statfs,  // 25
    plugin_init_uname,   // 26
    plugin_init_uptime,  // 27
    plugin_init_wireless,        // 28
    plugin_init_xmms,            // 29
};

// The fixed stop order: the reading plugins first, the built-in library last.
static const PLUGIN_EXIT Exits[] = {
    plugin_exit_apm,
    plugin_exit_cpuinfo,
    plugin_exit_diskstats,
    plugin_exit_dvb,
    plugin_exit_exec,
    plugin_exit_file,
    plugin_exit_i2c_sensors,
    plugin_exit_iconv,
    plugin_exit_imon,
    plugin_exit_isdn,
    plugin_exit_kvv,
    plugin_exit_loadavg,
    plugin_exit_meminfo,
    plugin_exit_netdev,
    plugin_exit_pop3,
    plugin_exit_ppp,
    plugin_exit_proc_stat,
    plugin_exit_sample,
    plugin_exit_seti,
    plugin_exit_statfs,
    plugin_exit_uname,
    plugin_exit_uptime,
    plugin_exit_wireless,
    plugin_exit_xmms,
    plugin_exit_cfg,
    plugin_exit_math,
    plugin_exit_string,
    plugin_exit_test,
    plugin_exit_time,
};

int plugin_init()
{
    for (PLUGIN_INIT init : Inits)
        init();
    return 0;
}

void plugin_exit()
{
    for (PLUGIN_EXIT exit : Exits)
        exit();
    DeleteFunctions();
    DeleteVariables();
}
