// Reading a configuration file of 1,000 keys in sections, as start-up does.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "config/cfg.h"
#include "core/debug.h"

// Times the configuration reader on a generated temporary file. One benchmark loads and unloads
// the file in every iteration; the other loads it once and then looks up the same key in a
// different section each time. make_file writes the text under /tmp and returns its path, and the
// caller must unlink it when done.
static std::string make_file()
{
    // 100 widget sections of 10 keys each, with comments and quoted values
    std::string text = "# generated\nDisplay 'LCD'\nLayout 'L'\n";
    for (int w = 0; w < 100; w++) {
        text += "Widget W" + std::to_string(w) + " {\n";
        text += "    class 'Text'\n";
        text += "    expression proc_stat::cpu('busy', 500) # load\n";
        text += "    prefix 'CPU" + std::to_string(w) + " '\n";
        text += "    postfix '%'\n";
        text += "    width 10\n";
        text += "    precision 1\n";
        text += "    align 'R'\n";
        text += "    update 500\n";
        text += "    foreground '000000ff'\n";
        text += "    background 'ffffff00'\n";
        text += "}\n";
    }
    char tmpl[] = "/tmp/velmora-cfgbench-XXXXXX";
    int fd = mkstemp(tmpl);
    // A short write counts as a failure too, since a truncated file would make the reader look
    // faster than it is.
    if (fd < 0 || write(fd, text.data(), text.size()) != (ssize_t)text.size())
        abort();
    close(fd);
    return tmpl;
}

static void BM_ReadThousandKeys(benchmark::State &state)
{
    std::string path = make_file();
    for (auto _ : state) {
        if (cfg_init(path.c_str()) != 0)
            state.SkipWithError("cfg_init failed");
        cfg_exit();
    }
    unlink(path.c_str());
}
BENCHMARK(BM_ReadThousandKeys)->Unit(benchmark::kMillisecond);

static void BM_LookupRaw(benchmark::State &state)
{
    std::string path = make_file();
    cfg_init(path.c_str());
    int i = 0;
    for (auto _ : state) {
        // When i is 205 this asks for Widget:W5. Building the name is part of the measured time.
        std::string section = "Widget:W" + std::to_string(i++ % 100);
        benchmark::DoNotOptimize(cfg_get_raw(section.c_str(), "update", nullptr));
    }
    cfg_exit();
    unlink(path.c_str());
}
BENCHMARK(BM_LookupRaw);
