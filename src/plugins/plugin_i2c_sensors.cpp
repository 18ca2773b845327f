/*
 * Serves single readings of a monitoring chip, by name and as text. The first evaluation settles
 * the chip's directory, from the setting or by a search, and the start of that path decides which
 * of two parsers serves the later calls. A parser reads a value file and stores what it finds in a
 * hash table, from which the evaluator function takes its result; a key stored within the last 250
 * ms needs no new read. Directory, parser, table and flag are shared static state, so a parser may
 * run only after configuration has succeeded.
 */
#include "plugins/plugin_i2c_sensors.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>

#include "config/cfg.h"
#include "core/debug.h"
#include "core/qprintf.h"
#include "core/sysroot.h"
#include "expr/evaluator.h"
#include "hash/hash.h"
#include "plugins/helpers.h"

// A row stands for one kind of procfs file, a column for the position of a word in its line. The
// sensor's number is appended to the names, except in the fan_div row, whose names already end in
// a digit. The empty name marks a position that is not stored.
static const char *const procfs_tokens[4][3] = {
    {"temp_hyst", "temp_max", "temp_input"},
    {"in_min", "in_max", "in_input"},
    {"fan_div1", "fan_div2", "fan_div3"},
    {"fan_min", "fan_input", ""},
};

static char *path = nullptr;  // the chip's directory, ending in '/'
static int (*parse_i2c_sensors)(const char *key) = nullptr;
// 0 means not tried yet; -1 keeps later evaluations from searching again until the plugin's exit
// resets it.
static int configured = 0;  // 1 configured, -1 failed for good
static HASH I2Csensors;

static bool starts(const char *text, const char *prefix)
{
    return strncmp(text, prefix, strlen(prefix)) == 0;
}

// Reads the first line (at most 31 characters) of a value file below path.
static bool read_value_file(const char *name, char *line, size_t size)
{
    char file[64];
    qprintf(file, sizeof(file), "%s%s", path, name);
    const char *why;
    // The sysroot is applied when opening, so path and the messages keep the plain name. A null
    // reason is a failure passed on without a message.
    FILE *stream = plugin_open_user(sysroot_path(file).c_str(), &why);
    if (stream == nullptr) {
        if (why != nullptr)
            message(0, "i2c_sensors: fopen(%s) failed: %s", file, why);
        return false;
    }
    bool got = plugin_read_piece(stream, line, size);
    fclose(stream);
    if (!got) {
        message(0, "i2c_sensors: %s empty ?!", file);
        return false;
    }
    return true;
}

// The key is itself the file name here, such as temp1_input.
static int parse_i2c_sensors_sysfs(const char *key)
{
    char line[32];
    if (!read_value_file(key, line, sizeof(line)))
        return -1;
    if (starts(key, "temp") || starts(key, "curr") || starts(key, "in") || starts(key, "vid")) {
        // these are published in thousandths
        char value[64];
        // A line of 45000 is stored as 45.000000. strtod stops at the line end, and text without a
        // number gives 0.000000.
        snprintf(value, sizeof(value), "%f", strtod(line, nullptr) / 1000.0);
        hash_put(&I2Csensors, key, value);
    } else {
        // only the line end goes: a value without one keeps its last digit
        size_t len = strlen(line);
        if (len > 0 && line[len - 1] == '\n')
            line[len - 1] = '\0';
        hash_put(&I2Csensors, key, line);
    }
    return 0;
}

static int parse_i2c_sensors_procfs(const char *key)
{
    size_t len = strlen(key);
    // The key's last character picks the file: temp_input1 gives "1" and so temp1. An empty key
    // matches no prefix below and fails.
    char number[2] = {len ? key[len - 1] : '\0', '\0'};
    char file[16];
    int row;
    if (starts(key, "temp_")) {
        qprintf(file, sizeof(file), "temp%s", number);
        row = 0;
    } else if (starts(key, "in_")) {
        qprintf(file, sizeof(file), "in%s", number);
        row = 1;
    } else if (starts(key, "fan_div")) {
        // One file holds the divisors of several fans, so no number goes into its name or the
        // stored names. This case must be tested before fan_, which would match the key too.
        qprintf(file, sizeof(file), "fan_div");
        number[0] = '\0';
        row = 2;
    } else if (starts(key, "fan_")) {
        qprintf(file, sizeof(file), "fan%s", number);
        row = 3;
    } else {
        return -1;
    }
    char line[32];
    if (!read_value_file(file, line, sizeof(line)))
        return -1;
    char *save = nullptr;
    char *token = strtok_r(line, " \n", &save);
    for (int i = 0; i < 3 && token != nullptr && *token != '\0'; i++) {
        // a row with fewer names has no place for a further value
        if (*procfs_tokens[row][i] != '\0') {
            // With temp1 holding "70 60 45", temp_hyst1 becomes 70, temp_max1 60 and temp_input1
            // 45. Storing the whole line spares a read when a neighbouring key is asked for next.
            char name[32];
            qprintf(name, sizeof(name), "%s%s", procfs_tokens[row][i], number);
            hash_put(&I2Csensors, name, token);
        }
        token = strtok_r(nullptr, " \n", &save);
    }
    return 0;
}

static bool holds_first_temperature(const char *dirname)
{
    DIR *dir = opendir(sysroot_path(dirname).c_str());
    if (dir == nullptr)
        return false;
    bool found = false;
    while (struct dirent *entry = readdir(dir)) {
        const char *name = entry->d_name;
        if (strcmp(name, "temp_input1") == 0 || strcmp(name, "temp1_input") == 0 || strcmp(name, "temp1") == 0) {
            found = true;
            break;
        }
    }
    closedir(dir);
    return found;
}

// Sets path only on success, to a copy that the plugin's exit frees. The first match in readdir
// order wins, and that order is not sorted.
static bool my_i2c_sensors_path(const char *method)
{
    const char *base;
    if (strcmp(method, "sysfs") == 0)
        base = "/sys/bus/i2c/devices/";
    else if (strcmp(method, "procfs") == 0)
        base = "/proc/sys/dev/sensors/";
    else
        return false;
    DIR *dir = opendir(sysroot_path(base).c_str());
    if (dir == nullptr)
        return false;
    bool found = false;
    while (struct dirent *entry = readdir(dir)) {
        const char *name = entry->d_name;
        if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
            continue;
        // Some file systems report no entry type, so DT_UNKNOWN passes, and sysfs lists bus
        // devices as links. The look inside the directory decides.
        if (entry->d_type != DT_DIR && entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN)
            continue;
        // After the 21 characters of the sysfs base a name may have up to 41, since the slash and
        // the terminator need room too.
        char candidate[64];
        // a cut name would be another directory: such an entry is passed over
        if ((size_t)snprintf(candidate, sizeof(candidate), "%s%s/", base, name) >= sizeof(candidate))
            continue;
        if (holds_first_temperature(candidate)) {
            path = strdup(candidate);
            found = true;
            break;
        }
    }
    closedir(dir);
    return found;
}

static int configure_i2c_sensors()
{
    char *configured_path = cfg_get(nullptr, "i2c_sensors-path", "");
    if (configured_path != nullptr && *configured_path != '\0') {
        std::string dir = configured_path;
        // The parsers join path and file name directly, so the slash is required. back() is valid
        // because the setting is not empty here.
        if (dir.back() != '/') {
            message(0, "i2c_sensors: please add a trailing slash to %s from %s", configured_path, cfg_source());
            dir += '/';
        }
        message(2, "plugin_i2c_sensors: using i2c sensors at %s (from %s)", dir.c_str(), cfg_source());
        path = strdup(dir.c_str());
    } else if (my_i2c_sensors_path("sysfs") || my_i2c_sensors_path("procfs")) {
        message(2, "plugin_i2c_sensors: using i2c sensors at %s (autodetected)", path);
    } else {
        message(0, "i2c_sensors: unable to autodetect i2c sensors!");
        free(configured_path);
        configured = -1;
        return -1;
    }
    free(configured_path);

    if (starts(path, "/sys")) {
        parse_i2c_sensors = parse_i2c_sensors_sysfs;
    } else if (starts(path, "/proc")) {
        parse_i2c_sensors = parse_i2c_sensors_procfs;
    } else {
        message(0, "i2c_sensors: unknown path %s, should start with /sys or /proc", path);
        configured = -1;
        return -1;
    }
    // Created last, so configured == 1 also tells that the table exists, which the exit relies on.
    hash_create(&I2Csensors);
    configured = 1;
    return 0;
}

static void my_i2c_sensors(RESULT *result, RESULT *arg)
{
    if (configured == 0)
        configure_i2c_sensors();
    if (configured != 1) {
        SetResult(&result, R_STRING, "??");
        return;
    }
    const char *key = R2S(arg);
    if (key == nullptr)
        key = "";
    // an unknown key has age -1, which counts as old
    if ((unsigned int)hash_age(&I2Csensors, key) > 250)
        parse_i2c_sensors(key);
    const char *value = hash_get(&I2Csensors, key, nullptr);
    SetResult(&result, R_STRING, value ? value : "??");
}

int plugin_init_i2c_sensors()
{
    return AddFunction("i2c_sensors", my_i2c_sensors);
}

void plugin_exit_i2c_sensors()
{
    if (configured == 1)
        hash_destroy(&I2Csensors);
    // Done whatever the flag says, as path may be set although configuration failed.
    free(path);
    path = nullptr;
    parse_i2c_sensors = nullptr;
    configured = 0;
}
