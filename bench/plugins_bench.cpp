// One timer pass of the usual layout expressions against this host's /proc:
// CPU share, free memory, loopback rate, load and uptime. Each pass is 500 ms
// after the last on a fake clock, so every file is read again; a second pass in
// the same millisecond window must cost no read at all.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/clock.h"
#include "core/sysroot.h"
#include "expr/evaluator.h"
#include "plugins/plugin_loadavg.h"
#include "plugins/plugin_meminfo.h"
#include "plugins/plugin_netdev.h"
#include "plugins/plugin_proc_stat.h"
#include "plugins/plugin_uptime.h"

static const char *const pass_expressions[] = {
    "proc_stat::cpu('busy', 500)",
    "meminfo('MemFree')",
    "netdev('lo', 'Rx_bytes', 500)",
    "loadavg(1)",
    "uptime()",
};

// Read-type system calls of this process so far, as the kernel counts them.
static long read_syscalls()
{
    FILE *f = fopen("/proc/self/io", "r");
    if (f == nullptr)
        return -1;
    char line[128];
    long n = -1;
    while (fgets(line, sizeof(line), f))
        if (strncmp(line, "syscr:", 6) == 0)
            n = atol(line + 6);
    fclose(f);
    return n;
}

struct Pass {
    std::vector<void *> trees;
    RESULT result = {0, 0, 0.0, nullptr};

    Pass()
    {
        struct timeval start = {1000, 0};
        clock_fake(&start);
        plugin_init_loadavg();
        plugin_init_meminfo();
        plugin_init_netdev();
        plugin_init_proc_stat();
        plugin_init_uptime();
        for (const char *e : pass_expressions) {
            void *tree = nullptr;
            if (Compile(e, &tree) != 0)
                abort();
            trees.push_back(tree);
        }
    }
    ~Pass()
    {
        for (void *t : trees)
            DelTree(t);
        DelResult(&result);
        plugin_exit_loadavg();
        plugin_exit_meminfo();
        plugin_exit_netdev();
        plugin_exit_proc_stat();
        plugin_exit_uptime();
        DeleteFunctions();
        clock_fake(nullptr);
    }
    void run()
    {
        for (void *t : trees) {
            Eval(t, &result);
            benchmark::DoNotOptimize(R2N(&result));
        }
    }
};

static void BM_TimerPass(benchmark::State &state)
{
    Pass pass;
    pass.run();  // opens the files and fills the tables
    // the cost of asking the kernel for the count, measured once
    long probe0 = read_syscalls();
    long probe = read_syscalls() - probe0;
    long before = read_syscalls();
    long passes = 0;
    for (auto _ : state) {
        clock_advance(500);
        pass.run();
        passes++;
    }
    long after = read_syscalls();
    state.counters["read_calls_per_pass"] = (double)(after - before - probe) / (double)passes;
}
BENCHMARK(BM_TimerPass)->Unit(benchmark::kMicrosecond);

// The same pass over the captured files: our parsing without the kernel's cost of
// generating /proc text.
static void BM_TimerPassCaptured(benchmark::State &state)
{
    sysroot_set(VELMORA_FIXTURES "/proc/host");
    {
        Pass pass;
        for (auto _ : state) {
            clock_advance(500);
            pass.run();
        }
    }
    sysroot_set(nullptr);
}
BENCHMARK(BM_TimerPassCaptured)->Unit(benchmark::kMicrosecond);

static void BM_CachedPass(benchmark::State &state)
{
    Pass pass;
    pass.run();
    long probe0 = read_syscalls();
    long probe = read_syscalls() - probe0;
    long cached_reads = 0;
    long passes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        clock_advance(500);
        pass.run();
        // a second widget 1 ms later in the same pass: every plugin uses its cache
        clock_advance(1);
        long before = read_syscalls();
        state.ResumeTiming();
        pass.run();
        state.PauseTiming();
        cached_reads += read_syscalls() - before - probe;
        passes++;
        state.ResumeTiming();
    }
    state.counters["read_calls_per_pass"] = (double)cached_reads / (double)passes;
}
BENCHMARK(BM_CachedPass)->Unit(benchmark::kMicrosecond);
