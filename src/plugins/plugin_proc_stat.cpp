#include "plugins/plugin_proc_stat.h"
#include "core/hot.h"

#include <cstring>
#include <strings.h>

#include "core/clock.h"
#include "core/debug.h"
#include "core/prefix.h"
#include "core/qprintf.h"
#include "expr/evaluator.h"
#include "hash/hash.h"
#include "plugins/helpers.h"

static HASH Stat;
static PLUGIN_STREAM Stream = {"/proc/stat"};

static const char *const cpu_keys[] = {"cpu.user", "cpu.nice", "cpu.system", "cpu.idle",
                                       "cpu.iow", "cpu.irq", "cpu.sirq"};
static const char *const cpu_names[] = {"user", "nice", "system", "idle", "iowait", "irq", "softirq", "busy"};
static const char *const disk_fields[] = {"io", "rio", "rblk", "wio", "wblk"};

// A key with its length: the hundred keys of a read are stored without measuring them again.
struct KEY {
    const char *text;
    size_t length;
};
#define KEY_OF(s)        \
    {                    \
        s, sizeof(s) - 1 \
    }
// The seven names after a cpu word, each padded to eight bytes: appended with one move.
static const struct CPU_FIELD {
    char text[8];
    size_t length;
} cpu_suffix[] = {{"user", 4}, {"nice", 4}, {"system", 6}, {"idle", 4}, {"iow", 3}, {"irq", 3}, {"sirq", 4}};
static const KEY page_keys[] = {KEY_OF("page.in"), KEY_OF("page.out")};
static const KEY swap_keys[] = {KEY_OF("swap.in"), KEY_OF("swap.out")};
static const KEY intr_keys[] = {
    KEY_OF("intr.sum"), KEY_OF("intr.0"), KEY_OF("intr.1"), KEY_OF("intr.2"), KEY_OF("intr.3"),
    KEY_OF("intr.4"), KEY_OF("intr.5"), KEY_OF("intr.6"), KEY_OF("intr.7"), KEY_OF("intr.8"),
    KEY_OF("intr.9"), KEY_OF("intr.10"), KEY_OF("intr.11"), KEY_OF("intr.12"), KEY_OF("intr.13"),
    KEY_OF("intr.14"), KEY_OF("intr.15")};
#undef KEY_OF

// The time of the read in progress: every value of one read carries it.
static struct timeval ReadTime;
// Reads of the file so far: what was computed from one read holds until the next.
static unsigned long Reads;

// The seven cpu rates of the last proc_stat::cpu: a layout shows the share as a text and
// again as a bar, both asking the same of the same read.
static struct {
    unsigned long read;  // the read they came from (0: none)
    int delay;
    double rate[7];
} CpuRates;

static void store(const char *key, size_t klen, const char *value, size_t vlen)
{
    hash_put_rate_n(&Stat, key, klen, value, vlen, &ReadTime);
}

// Most characters are digits: one comparison tells them from a separator.
static inline bool blank(char c)
{
    return (unsigned char)c <= ' ' && (c == ' ' || c == '\t' || c == '\n');
}

static inline bool word_end(char c)
{
    return (unsigned char)c <= ' ' && (c == '\0' || c == ' ' || c == '\t' || c == '\n');
}

// Next field at *p: skips separators, terminates the field in place, never passes the end.
static char *next_field(char **p, const char *sep)
{
    char *s = *p + strspn(*p, sep);
    if (*s == '\0') {
        *p = s;
        return nullptr;
    }
    char *e = s + strcspn(s, sep);
    if (*e != '\0')
        *e++ = '\0';
    *p = e;
    return s;
}

// The next word at *p (separated by space, tab and newline; the line's terminator ends
// it) and its length; null at the end of the line. The line is not changed.
HOT static inline const char *next_word(const char **p, size_t *length)
{
    const char *s = *p;
    while (blank(*s))
        s++;
    if (*s == '\0') {
        *p = s;
        return nullptr;
    }
    const char *e = s;
    while (!word_end(*e))
        e++;
    *length = (size_t)(e - s);
    *p = *e != '\0' ? e + 1 : e;
    return s;
}

static void parse_cpu(const char *line)
{
    size_t n = 0;
    while (!word_end(line[n]))
        n++;
    if (line[n] == '\0')
        return;
    const char *p = line + n + 1;
    // the word and its dot are the same for the seven keys of the line
    char key[PLUGIN_KEY_MAX + 1 + 8];
    size_t prefix = plugin_key_append(key, 0, line, n);
    prefix = plugin_key_append(key, prefix, ".", 1);
    for (const CPU_FIELD &field : cpu_suffix) {
        size_t vlen;
        const char *value = next_word(&p, &vlen);
        if (value == nullptr)
            break;
        // the key buffer has room for the padding; the key itself is cut at 31
        memcpy(key + prefix, field.text, sizeof(field.text));
        store(key, plugin_key_cut(prefix + field.length), value, vlen);
    }
}

static void parse_words(const char *p, const KEY *keys, size_t count)
{
    for (size_t i = 0; i < count; i++) {
        size_t vlen;
        const char *value = next_word(&p, &vlen);
        if (value == nullptr)
            break;
        store(keys[i].text, keys[i].length, value, vlen);
    }
}

static void parse_disk_io(char *line)
{
    static const char sep[] = " ():,\t\n";
    char *p = line + 8;
    char key[PLUGIN_KEY_MAX + 1];
    for (;;) {
        p += strspn(p, sep);
        if (*p == '\0')
            return;
        char *dev = p;
        char *close = strchr(dev, ')');
        if (close == nullptr)
            return;
        *close = '\0';
        for (char *c = dev; *c; c++)
            if (*c == ',')
                *c = ':';
        p = close + 1;
        for (const char *name : disk_fields) {
            char *value = next_field(&p, sep);
            if (value == nullptr)
                return;
            size_t klen = (size_t)plugin_key(key, "disk_io", dev, name);
            store(key, klen, value, strlen(value));
        }
    }
}

static void parse_other(const char *line)
{
    const char *p = line;
    size_t klen, vlen;
    const char *word = next_word(&p, &klen);
    if (word == nullptr)
        return;
    const char *value = next_word(&p, &vlen);
    if (value == nullptr)
        return;
    store(word, plugin_key_cut(klen), value, vlen);
}

HOT static int parse_proc_stat()
{
    if (plugin_fresh(&Stat, 10))
        return 0;
    if (!plugin_stream_load(&Stream))
        return -1;
    clock_now(&ReadTime);
    char *line;
    while ((line = plugin_stream_piece(&Stream, 1024)) != nullptr) {
        if (prefix_is(line, "cpu"))
            parse_cpu(line);
        else if (prefix_is(line, "page "))
            parse_words(line + 5, page_keys, 2);
        else if (prefix_is(line, "swap "))
            parse_words(line + 5, swap_keys, 2);
        else if (prefix_is(line, "intr "))
            parse_words(line + 5, intr_keys, 17);
        else if (prefix_is(line, "disk_io:"))
            parse_disk_io(line);
        else
            parse_other(line);
    }
    Reads++;
    return 0;
}

static void my_proc_stat(RESULT *result, int argc, RESULT *argv[])
{
    if (parse_proc_stat() < 0) {
        SetResult(&result, R_STRING, "");
        return;
    }
    if (argc == 1) {
        const char *value = hash_get(&Stat, R2S(argv[0]), nullptr);
        SetResult(&result, R_STRING, value ? value : "");
    } else if (argc == 2) {
        double number = hash_get_delta(&Stat, R2S(argv[0]), nullptr, plugin_trunc(R2N(argv[1])));
        SetResult(&result, R_NUMBER, &number);
    } else {
        message(0, "proc_stat(): wrong number of parameters");
        SetResult(&result, R_STRING, "");
    }
}

HOT static void my_cpu(RESULT *result, RESULT *arg1, RESULT *arg2)
{
    if (parse_proc_stat() < 0) {
        SetResult(&result, R_STRING, "");
        return;
    }
    int delay = plugin_trunc(R2N(arg2));
    double *rate = CpuRates.rate;
    if (CpuRates.read != Reads || CpuRates.delay != delay) {
        for (int i = 0; i < 7; i++)
            rate[i] = hash_get_delta(&Stat, cpu_keys[i], nullptr, delay);
        CpuRates.read = Reads;
        CpuRates.delay = delay;
    }
    double total = 0;
    for (int i = 0; i < 7; i++)
        total += rate[i];
    int which = plugin_lookup(R2S(arg1), cpu_names, 8);
    double value = 0;
    if (which == 7)
        value = total - rate[3];
    else if (which >= 0)
        value = rate[which];
    // an unknown name gives 0, like a table with no time passed
    double share = (which >= 0 && total > 0) ? 100.0 * value / total : 0.0;
    SetResult(&result, R_NUMBER, &share);
}

static void my_disk(RESULT *result, RESULT *arg1, RESULT *arg2, RESULT *arg3)
{
    if (parse_proc_stat() < 0) {
        SetResult(&result, R_STRING, "");
        return;
    }
    char regex[32];
    qprintf(regex, sizeof(regex), "disk_io\\.%s\\.%s", R2S(arg1), R2S(arg2));
    double value = hash_get_regex(&Stat, regex, nullptr, plugin_trunc(R2N(arg3)));
    SetResult(&result, R_NUMBER, &value);
}

int plugin_init_proc_stat()
{
    hash_create(&Stat);
    int rc = AddFunction("proc_stat", my_proc_stat);
    rc |= AddFunction("proc_stat::cpu", my_cpu);
    rc |= AddFunction("proc_stat::disk", my_disk);
    return rc;
}

void plugin_exit_proc_stat()
{
    plugin_stream_close(&Stream);
    hash_destroy(&Stat);
}
