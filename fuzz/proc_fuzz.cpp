// Feeds arbitrary file contents to the /proc parsers through a private system root:
// the first byte picks the file, the rest is its text; every function that reads
// the file is then evaluated, so any out-of-bounds access shows up under ASan.
// The files live on tmpfs and are rewritten in place through descriptors held open,
// and each expression is compiled once, so an input costs little beyond the parse.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <ftw.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "core/clock.h"
#include "core/debug.h"
#include "core/sysroot.h"
#include "expr/evaluator.h"
#include "plugins/plugin_cpuinfo.h"
#include "plugins/plugin_diskstats.h"
#include "plugins/plugin_loadavg.h"
#include "plugins/plugin_meminfo.h"
#include "plugins/plugin_netdev.h"
#include "plugins/plugin_proc_stat.h"
#include "plugins/plugin_uptime.h"

namespace {

struct Target {
    const char *path;
    const char *expressions[6];
};

const Target targets[] = {
    {"/proc/stat",
     {"proc_stat('cpu.user')", "proc_stat::cpu('busy', 500)", "proc_stat('intr.sum', 100)",
      "proc_stat::disk('.*', 'rblk', 100)", "proc_stat('ctxt')", nullptr}},
    {"/proc/meminfo", {"meminfo('MemTotal')", "meminfo('memfree')", "meminfo('')", nullptr}},
    {"/proc/net/dev",
     {"netdev('.*', 'Rx_bytes', 500)", "netdev::fast('eth0', 'tx_bytes', 0)", "netdev('lo', 'x', 100)", nullptr}},
    {"/proc/diskstats", {"diskstats('.', 'read_sectors', 500)", "diskstats('sda', 'name', 0)", nullptr}},
    {"/proc/loadavg", {"loadavg(1)", "loadavg(3)", nullptr}},
    {"/proc/uptime", {"uptime()", "uptime('%d %H:%M:%S %s %m %h %% %')", nullptr}},
    {"/proc/cpuinfo", {"cpuinfo('model name')", "cpuinfo('processor')", nullptr}},
};
const int ntargets = sizeof(targets) / sizeof(targets[0]);

std::string root;
int writers[ntargets];

int remove_entry(const char *path, const struct stat *, int, struct FTW *)
{
    return remove(path);
}

void cleanup()
{
    for (int fd : writers)
        if (fd >= 0)
            close(fd);
    if (!root.empty())
        nftw(root.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

void quiet(int, const char *)
{
}

void init_plugins()
{
    plugin_init_cpuinfo();
    plugin_init_diskstats();
    plugin_init_loadavg();
    plugin_init_meminfo();
    plugin_init_netdev();
    plugin_init_proc_stat();
    plugin_init_uptime();
}

void exit_plugins()
{
    plugin_exit_cpuinfo();
    plugin_exit_diskstats();
    plugin_exit_loadavg();
    plugin_exit_meminfo();
    plugin_exit_netdev();
    plugin_exit_proc_stat();
    plugin_exit_uptime();
    DeleteFunctions();
}

void write_file(int fd, const uint8_t *data, size_t size)
{
    if (ftruncate(fd, 0) < 0 || pwrite(fd, data, size, 0) != (ssize_t)size)
        abort();
}

void eval(void *tree)
{
    RESULT result = {0, 0, 0.0, nullptr};
    Eval(tree, &result);
    R2S(&result);
    DelResult(&result);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // tmpfs when there is one: the files are rewritten for every input
    char templ[] = "/dev/shm/velmora-fuzz-XXXXXX";
    char templ_tmp[] = "/tmp/velmora-fuzz-XXXXXX";
    const char *dir = mkdtemp(templ);
    if (dir == nullptr)
        dir = mkdtemp(templ_tmp);
    if (dir == nullptr)
        abort();
    root = dir;
    mkdir((root + "/proc").c_str(), 0700);
    mkdir((root + "/proc/net").c_str(), 0700);
    for (int i = 0; i < ntargets; i++) {
        writers[i] = open((root + targets[i].path).c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (writers[i] < 0)
            abort();
    }
    atexit(cleanup);
    sysroot_set(root.c_str());
    message_hook(quiet);
    struct timeval start = {1000, 0};
    clock_fake(&start);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    int which = data[0] % ntargets;
    const Target &t = targets[which];
    init_plugins();

    void *trees[6] = {};
    int n = 0;
    for (const char *const *e = t.expressions; *e; e++, n++)
        if (Compile(*e, &trees[n]) != 0)
            abort();

    // two reads a second apart, so the rate paths and the second-read paths run too;
    // within a pass the first call reads and the others are served from its table
    for (int pass = 0; pass < 2; pass++) {
        write_file(writers[which], data + 1, size - 1);
        for (int k = 0; k < n; k++) {
            eval(trees[k]);
            clock_advance(1);
        }
        clock_advance(1000);
    }
    for (int k = 0; k < n; k++)
        DelTree(trees[k]);
    exit_plugins();
    return 0;
}
