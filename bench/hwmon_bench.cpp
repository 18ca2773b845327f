// One hwmon::temp evaluation, compiled once as a widget's expression is: from the
// cache (the same timer pass) and fresh (the window passed: one pread of the value
// file and its conversion). The files are the desktop fixture's, so the figure is
// our cost without the kernel's; on real sysfs the fresh read adds the driver's.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "core/clock.h"
#include "core/sysroot.h"
#include "expr/evaluator.h"
#include "plugins/plugin_hwmon.h"

struct Temp {
    void *tree = nullptr;
    RESULT result = {0, 0, 0.0, nullptr};

    Temp()
    {
        struct timeval start = {1000, 0};
        clock_fake(&start);
        sysroot_set(VELMORA_FIXTURES "/hosts/desktop");
        plugin_init_hwmon();
        if (Compile("hwmon::temp('coretemp', 'Package id 0')", &tree) != 0)
            abort();
        // discovery, the lookup and the first open happen here, not in the loop
        Eval(tree, &result);
        if (R2N(&result) != 45.0)
            abort();
    }
    ~Temp()
    {
        DelTree(tree);
        DelResult(&result);
        plugin_exit_hwmon();
        DeleteFunctions();
        sysroot_set(nullptr);
        clock_fake(nullptr);
    }
    void eval()
    {
        Eval(tree, &result);
        benchmark::DoNotOptimize(R2N(&result));
    }
};

static void BM_HwmonTempCached(benchmark::State &state)
{
    Temp temp;
    // the fake clock stands still: every evaluation is within the window
    for (auto _ : state)
        temp.eval();
}
BENCHMARK(BM_HwmonTempCached);
// fixed counts for callgrind: the difference of two runs is the cost of 1000 evaluations
BENCHMARK(BM_HwmonTempCached)->Iterations(1000);
BENCHMARK(BM_HwmonTempCached)->Iterations(2000);

static void BM_HwmonTempFresh(benchmark::State &state)
{
    Temp temp;
    for (auto _ : state) {
        clock_advance(251);
        temp.eval();
    }
}
BENCHMARK(BM_HwmonTempFresh);
BENCHMARK(BM_HwmonTempFresh)->Iterations(1000);
BENCHMARK(BM_HwmonTempFresh)->Iterations(2000);
