#include "plugins/plugin_proc_stat.h"

#include <cstring>
#include <strings.h>

#include "core/debug.h"
#include "core/qprintf.h"
#include "expr/evaluator.h"
#include "hash/hash.h"
#include "plugins/helpers.h"

static HASH Stat;
static PLUGIN_STREAM stream = {"/proc/stat"};

static const char *const cpu_fields[] = {"user", "nice", "system", "idle", "iow", "irq", "sirq"};
static const size_t cpu_field_len[] = {4, 4, 6, 4, 3, 3, 4};
static const char *const cpu_keys[] = {"cpu.user", "cpu.nice", "cpu.system", "cpu.idle",
                                      "cpu.iow",  "cpu.irq",  "cpu.sirq"};
static const char *const cpu_names[] = {"user", "nice", "system", "idle", "iowait", "irq", "softirq", "busy"};
static const char *const disk_fields[] = {"io", "rio", "rblk", "wio", "wblk"};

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

// next_field for the space, tab and newline of most lines, without building
// strspn's table for every one of the hundred fields of a read.
static char *next_word(char **p)
{
    char *s = *p;
    while (blank(*s))
        s++;
    if (*s == '\0') {
        *p = s;
        return nullptr;
    }
    char *e = s;
    while (!word_end(*e))
        e++;
    if (*e != '\0')
        *e++ = '\0';
    *p = e;
    return s;
}

// Appends name to the first len characters of key, cut like "%s.%s" in 32 bytes.
static void key_with(char *key, size_t size, size_t len, const char *name)
{
    while (*name && len < size - 1)
        key[len++] = *name++;
    key[len] = '\0';
}

static void parse_cpu(char *line)
{
    size_t n = strcspn(line, " \t\n");
    if (line[n] == '\0')
        return;
    line[n] = '\0';
    char *p = line + n + 1;
    // the word and its dot are the same for the seven keys of the line
    char key[32];
    size_t len = (size_t)plugin_key(key, sizeof(key), line, "");
    for (size_t i = 0; i < 7; i++) {
        char *value = next_word(&p);
        if (value == nullptr)
            break;
        if (len + cpu_field_len[i] < sizeof(key))
            memcpy(key + len, cpu_fields[i], cpu_field_len[i] + 1);
        else
            key_with(key, sizeof(key), len, cpu_fields[i]);
        hash_put_delta(&Stat, key, value);
    }
}

static void parse_pair(char *line, const char *word)
{
    char *p = line + 5;
    static const char *const names[] = {"in", "out"};
    char key[32];
    for (const char *name : names) {
        char *value = next_word(&p);
        if (value == nullptr)
            break;
        plugin_key(key, sizeof(key), word, name);
        hash_put_delta(&Stat, key, value);
    }
}

static void parse_intr(char *line)
{
    char *p = line + 5;
    char key[32] = "intr.";
    for (int i = 0; i < 17; i++) {
        char *value = next_word(&p);
        if (value == nullptr)
            break;
        if (i == 0) {
            hash_put_delta(&Stat, "intr.sum", value);
        } else {
            // "intr.%d" of 0 to 15
            int k = i - 1;
            if (k >= 10) {
                key[5] = '1';
                key[6] = (char)('0' + k - 10);
                key[7] = '\0';
            } else {
                key[5] = (char)('0' + k);
                key[6] = '\0';
            }
            hash_put_delta(&Stat, key, value);
        }
    }
}

static void parse_disk_io(char *line)
{
    static const char sep[] = " ():,\t\n";
    char *p = line + 8;
    char key[32];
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
            plugin_key(key, sizeof(key), "disk_io", dev, name);
            hash_put_delta(&Stat, key, value);
        }
    }
}

static void parse_other(char *line)
{
    char *p = line;
    char *word = next_word(&p);
    if (word == nullptr)
        return;
    char *value = next_word(&p);
    if (value == nullptr)
        return;
    char key[32];
    key_with(key, sizeof(key), 0, word);
    hash_put_delta(&Stat, key, value);
}

static int parse_proc_stat()
{
    if (plugin_fresh(&Stat, 10))
        return 0;
    if (!plugin_stream_load(&stream))
        return -1;
    char *line;
    while ((line = plugin_stream_piece(&stream, 1024)) != nullptr) {
        if (strncmp(line, "cpu", 3) == 0)
            parse_cpu(line);
        else if (strncmp(line, "page ", 5) == 0)
            parse_pair(line, "page");
        else if (strncmp(line, "swap ", 5) == 0)
            parse_pair(line, "swap");
        else if (strncmp(line, "intr ", 5) == 0)
            parse_intr(line);
        else if (strncmp(line, "disk_io:", 8) == 0)
            parse_disk_io(line);
        else
            parse_other(line);
    }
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

static void my_cpu(RESULT *result, RESULT *arg1, RESULT *arg2)
{
    if (parse_proc_stat() < 0) {
        SetResult(&result, R_STRING, "");
        return;
    }
    int delay = plugin_trunc(R2N(arg2));
    double rate[7];
    double total = 0;
    for (int i = 0; i < 7; i++) {
        rate[i] = hash_get_delta(&Stat, cpu_keys[i], nullptr, delay);
        total += rate[i];
    }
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
    AddFunction("proc_stat", -1, (void (*)())my_proc_stat);
    AddFunction("proc_stat::cpu", 2, (void (*)())my_cpu);
    AddFunction("proc_stat::disk", 3, (void (*)())my_disk);
    return 0;
}

void plugin_exit_proc_stat()
{
    plugin_stream_close(&stream);
    hash_destroy(&Stat);
}
