// Compiles and evaluates arbitrary text with the language's built-in library registered
// (cfg, math, string, test, time, sample) and the host readers that take no file name or
// pattern from the expression, over a small private /proc: the parser, the evaluator
// and every function's argument handling must stay in bounds whatever they are given.
// Left out on purpose: exec runs shell commands, kvv forks, pop3 connects, file and
// statfs open any path, and the pattern-taking readers are fuzzed by proc_fuzz.
//
// Under AddressSanitizer the resident size keeps climbing for millions of runs (some
// 840 MB after 2.5 million): the quarantine of freed blocks and the store of the stacks
// they were allocated and freed at, to which the recursive parser keeps adding new ones.
// Nothing here or in the evaluator is kept per run: without ASan the same fuzzer stays
// near 30 MB, and with ASAN_OPTIONS=quarantine_size_mb=0:malloc_context_size=0 near 45 MB.
#include <ftw.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

#include "core/clock.h"
#include "core/debug.h"
#include "core/sysroot.h"
#include "expr/evaluator.h"
#include "plugins/plugin_apm.h"
#include "plugins/plugin_cfg.h"
#include "plugins/plugin_cpuinfo.h"
#include "plugins/plugin_loadavg.h"
#include "plugins/plugin_math.h"
#include "plugins/plugin_meminfo.h"
#include "plugins/plugin_sample.h"
#include "plugins/plugin_string.h"
#include "plugins/plugin_test.h"
#include "plugins/plugin_time.h"
#include "plugins/plugin_uname.h"
#include "plugins/plugin_uptime.h"

namespace {

std::string root;

const struct {
    const char *path, *text;
} files[] = {
    {"/proc/uptime", "12345.67 54321.00\n"},
    {"/proc/loadavg", "0.50 0.40 0.30 1/123 4567\n"},
    {"/proc/meminfo", "MemTotal:       16000000 kB\nMemFree:         8000000 kB\nBuffers:  100 kB\n"},
    {"/proc/cpuinfo", "processor\t: 0\nmodel name\t: Fuzz CPU @ 1.00GHz\ncpu MHz\t\t: 1000.000\n\n"},
    {"/proc/apm", "1.16 1.2 0x03 0x01 0x00 0x01 87% 120 min\n"},
};

void quiet(int, const char *) {}

int remove_entry(const char *path, const struct stat *, int, struct FTW *)
{
    return remove(path);
}

void exit_plugins();

void cleanup()
{
    exit_plugins();
    if (!root.empty())
        nftw(root.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

void init_plugins()
{
    plugin_init_cfg();
    plugin_init_math();
    plugin_init_string();
    plugin_init_test();
    plugin_init_time();
    plugin_init_apm();
    plugin_init_cpuinfo();
    plugin_init_loadavg();
    plugin_init_meminfo();
    plugin_init_sample();
    plugin_init_uname();
    plugin_init_uptime();
}

void exit_plugins()
{
    plugin_exit_apm();
    plugin_exit_cpuinfo();
    plugin_exit_loadavg();
    plugin_exit_meminfo();
    plugin_exit_sample();
    plugin_exit_uname();
    plugin_exit_uptime();
    plugin_exit_cfg();
    plugin_exit_math();
    plugin_exit_string();
    plugin_exit_test();
    plugin_exit_time();
    DeleteFunctions();
    DeleteVariables();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    char templ[] = "/tmp/velmora-expr-fuzz-XXXXXX";
    if (mkdtemp(templ) == nullptr)
        abort();
    root = templ;
    mkdir((root + "/proc").c_str(), 0700);
    for (const auto &f : files) {
        FILE *out = fopen((root + f.path).c_str(), "w");
        if (out == nullptr)
            abort();
        fputs(f.text, out);
        fclose(out);
    }
    atexit(cleanup);
    sysroot_set(root.c_str());
    message_hook(quiet);
    struct timeval start = {1000, 0};
    clock_fake(&start);
    // registering sorts the function table each time: do it once, not per input
    init_plugins();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // no line the daemon compiles is longer than the interactive evaluator's 1023 characters
    if (size > 1023)
        size = 1023;
    std::string text(reinterpret_cast<const char *>(data), size);

    void *tree = nullptr;
    if (Compile(text.c_str(), &tree) == 0) {
        RESULT r = {0, 0, 0.0, nullptr};
        Eval(tree, &r);
        R2S(&r);
        R2N(&r);
        clock_advance(1);
        Eval(tree, &r);  // a second pass reuses every buffer
        DelResult(&r);
    }
    DelTree(tree);
    // every input starts from the variables the library defines
    DeleteVariables();
    SetVariableNumeric("Pi", 3.141592653589793);
    SetVariableNumeric("e", 2.718281828459045);
    return 0;
}
