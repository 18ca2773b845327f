// What one exec() evaluation costs the main loop: the CRC of the command, the table
// lookup and, at most once per 10 ms of table age, one locked copy of the output.
// The worker runs the command on its own; no evaluation ever waits for it.
#include <benchmark/benchmark.h>

#include <string>
#include <sys/time.h>
#include <time.h>

#include "core/clock.h"
#include "expr/evaluator.h"
#include "plugins/plugin_exec.h"

// Compiles exec(cmd) and evaluates until the worker's first output has been copied.
static void *start(const std::string &cmd)
{
    plugin_init_exec();
    void *tree = nullptr;
    Compile(("exec('" + cmd + "', 1000)").c_str(), &tree);
    for (int i = 0; i < 300; i++) {
        RESULT r = {0, 0, 0.0, nullptr};
        Eval(tree, &r);
        bool ready = R2S(&r)[0] != '\0';
        DelResult(&r);
        if (ready)
            break;
        struct timespec ts = {0, 10 * 1000000L};
        nanosleep(&ts, nullptr);
        clock_advance(11);
    }
    return tree;
}

static void stop(void *tree)
{
    DelTree(tree);
    plugin_exit_exec();
    DeleteFunctions();
    clock_fake(nullptr);
}

// advance_ms per evaluation: 0 serves from the table (the 1..10 ms window after one
// step of 1 ms), 11 copies the segment on every evaluation.
static void run(benchmark::State &state, const std::string &cmd, long advance_ms)
{
    struct timeval t0 = {1000, 0};
    clock_fake(&t0);
    void *tree = start(cmd);
    clock_advance(1);
    for (auto _ : state) {
        clock_advance(advance_ms);
        RESULT r = {0, 0, 0.0, nullptr};
        Eval(tree, &r);
        benchmark::DoNotOptimize(R2S(&r));
        DelResult(&r);
    }
    stop(tree);
}

static void BM_ExecServedFromTable(benchmark::State &state)
{
    run(state, "echo the quick brown fox", 0);
}
BENCHMARK(BM_ExecServedFromTable);

static void BM_ExecCopyShortOutput(benchmark::State &state)
{
    run(state, "echo the quick brown fox", 11);
}
BENCHMARK(BM_ExecCopyShortOutput);

static void BM_ExecCopyFullOutput(benchmark::State &state)
{
    run(state, "head -c 5000 /dev/zero | tr \"\\000\" x", 11);
}
BENCHMARK(BM_ExecCopyFullOutput);

// On the real clock, as in the daemon: a timer pass every few milliseconds at most.
static void BM_ExecRealClockEveryMillisecond(benchmark::State &state)
{
    void *tree = start("echo the quick brown fox");
    for (auto _ : state) {
        RESULT r = {0, 0, 0.0, nullptr};
        Eval(tree, &r);
        benchmark::DoNotOptimize(R2S(&r));
        DelResult(&r);
        state.PauseTiming();
        struct timespec ts = {0, 1000000L};
        nanosleep(&ts, nullptr);
        state.ResumeTiming();
    }
    stop(tree);
}
BENCHMARK(BM_ExecRealClockEveryMillisecond)->Iterations(2000);
