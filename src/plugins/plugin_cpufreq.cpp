/*
 * Answers questions about a CPU's clock and governor from four sysfs files per CPU. The CPU
 * argument becomes an index into a shared vector whose entries remember each file's path, its
 * cached text and whether a failure was already reported. load() does the range check, the reading
 * and the messages for all the functions; the frequency functions then parse an integer, while the
 * governor function cuts the text to one line.
 */
#include "plugins/plugin_cpufreq.h"

#include <cstring>
#include <string>
#include <vector>

#include "core/debug.h"
#include "expr/evaluator.h"
#include "plugins/attrfile.h"
#include "plugins/helpers.h"

// the current frequency may be sampled on the CPU itself: not on every evaluation
#define WINDOW_MS 250
// CPU numbers beyond this are refused before any file is opened
#define MAX_CPUS 4096

// The first four values index both files[] and CPU::file, so a new one needs its name at the same
// place in files[].
enum { CUR,
       MIN,
       MAX,
       GOVERNOR,
       FILES };
static const char *const files[FILES] = {"scaling_cur_freq", "scaling_min_freq", "scaling_max_freq", "scaling_governor"};

typedef struct CPU {
    ATTR_FILE file[FILES];
} CPU;

static std::vector<CPU> cpus;  // by CPU number, grown on demand

// Opens a governor file per CPU on each call, so it is meant for failure messages. CPUs whose
// governor reads empty are left out, giving for example "0, 1, 4".
static std::string cpus_with_cpufreq()
{
    std::string list;
    for (int n : attr_numbered("/sys/devices/system/cpu", "cpu"))
        if (!attr_read_text("/sys/devices/system/cpu/cpu" + std::to_string(n) + "/cpufreq/scaling_governor").empty())
            list.append(list.empty() ? "" : ", ").append(std::to_string(n));
    return list.empty() ? "none" : list;
}

// The file of a CPU, loaded; null after a message (once per file until it works).
static ATTR_FILE *load(RESULT *cpu_arg, int which)
{
    int cpu = plugin_trunc(R2N(cpu_arg));
    // The highest number accepted is 4095, which bounds the resize below and makes the cast to
    // size_t harmless.
    if (cpu < 0 || cpu >= MAX_CPUS) {
        message(0, "cpufreq: no cpu %d; cpus with cpufreq: %s", cpu, cpus_with_cpufreq().c_str());
        return nullptr;
    }
    // Growing may move the entries, so a pointer from an earlier load() must not be kept across
    // another call.
    if ((size_t)cpu >= cpus.size())
        cpus.resize((size_t)cpu + 1);
    ATTR_FILE *file = &cpus[(size_t)cpu].file[which];
    if (file->path.empty())
        file->path = "/sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/cpufreq/" + files[which];
    if (attr_load(file, WINDOW_MS)) {
        attr_works(file);
        return file;
    }
    if (!file->reported) {
        file->reported = true;
        message(0, "cpufreq: read(%s) failed: %s; cpus with cpufreq: %s", file->path.c_str(), strerror(file->error),
                cpus_with_cpufreq().c_str());
    }
    return nullptr;
}

static void frequency(RESULT *result, RESULT *cpu, int which)
{
    // Set first, so that both early exits leave an empty answer.
    SetResult(&result, R_STRING, "");
    ATTR_FILE *file = load(cpu, which);
    long long khz;
    if (file == nullptr || !attr_integer(file, WINDOW_MS, &khz))
        return;
    // The file holds kHz: 2899951 becomes 2899.951 MHz.
    double mhz = (double)khz / 1000.0;
    SetResult(&result, R_NUMBER, &mhz);
}

template <int WHICH>
static void my_frequency(RESULT *result, RESULT *cpu)
{
    frequency(result, cpu, WHICH);
}

static void my_governor(RESULT *result, RESULT *cpu)
{
    ATTR_FILE *file = load(cpu, GOVERNOR);
    // Cuts the cached text in place. A second call within the window finds no line end and writes
    // over the final NUL, which changes nothing.
    if (file != nullptr)
        file->text[strcspn(file->text, "\n")] = '\0';
    SetResult(&result, R_STRING, file != nullptr ? plugin_trim(file->text) : "");
}

int plugin_init_cpufreq()
{
    int rc = 0;
    rc |= AddFunction("cpufreq::cur", my_frequency<CUR>);
    rc |= AddFunction("cpufreq::min", my_frequency<MIN>);
    rc |= AddFunction("cpufreq::max", my_frequency<MAX>);
    rc |= AddFunction("cpufreq::governor", my_governor);
    return rc;
}

void plugin_exit_cpufreq()
{
    for (CPU &cpu : cpus)
        for (ATTR_FILE &file : cpu.file)
            attr_close(&file);
    cpus.clear();
}
