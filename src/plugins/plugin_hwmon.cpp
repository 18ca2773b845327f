/*
 * Answers sensor queries from the hwmon class of sysfs. discover() builds a list of chips and
 * their channels, and find() turns a chip and channel argument into an entry of it, remembering
 * the result per argument pair. The generation counter ties the two together: each discovery
 * raises it, which makes remembered indexes stale. answer() then reads the attribute file and
 * scales it. A failed search or a vanished file may trigger a new discovery, limited in rate by
 * attr_rescan_due().
 */
#include "plugins/plugin_hwmon.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "core/clock.h"
#include "core/debug.h"
#include "expr/evaluator.h"
#include "plugins/attrfile.h"
#include "plugins/helpers.h"

// as the i2c_sensors plugin: a chip read may reach the hardware
#define WINDOW_MS 250
// argument pairs remembered with what they named
#define MAX_LOOKUPS 64

// One number says both what is asked and how: values below KINDS are channel kinds and index
// kinds[], while CRIT and MAX ask for a limit of a channel of any kind. Subtracting KINDS from
// those two gives 0 or 1, the index into limits[].
enum { TEMP,
       FAN,
       IN,
       POWER,
       KINDS,
       CRIT = KINDS,
       MAX };

// The kernel's units per channel kind: m°C, RPM, mV, µW.
typedef struct KIND {
    const char *prefix;
    double scale;
} KIND;
// Ordered as the enum, which indexes it.
static const KIND kinds[KINDS] = {{"temp", 1000.0}, {"fan", 1.0}, {"in", 1000.0}, {"power", 1000000.0}};
static const char *const limits[2] = {"crit", "max"};

typedef struct CHANNEL {
    int kind = 0;
    int number = 0;
    std::string label;
    ATTR_FILE input;
    ATTR_FILE crit, max;  // path empty where the chip has no such limit
} CHANNEL;

typedef struct CHIP {
    std::string name;
    std::string device;  // where /sys/class/hwmon/hwmonN leads
    int ordinal;         // among the chips of its name
    bool shared;         // another chip has its name
    std::vector<CHANNEL> channels;
} CHIP;

// Remembers what a pair of arguments led to. It holds indexes and not pointers because each
// discovery rebuilds the chips; they count only while generation equals the global one.
typedef struct CHANNEL_LOOKUP {
    std::string chip, channel;
    int what;  // a kind, CRIT or MAX
    int generation;
    int chip_index, channel_index;
    bool reported;
} CHANNEL_LOOKUP;

static std::vector<CHIP> chips;
static int generation = 0;  // 0: never discovered
static struct timeval discovered;
static std::vector<CHANNEL_LOOKUP> lookups;

static ATTR_FILE *limit_of(CHANNEL *c, int l)
{
    return l == 0 ? &c->crit : &c->max;
}

static bool digits(const char *text)
{
    // Signs, spaces and the empty string are refused, none of which atoi() would report.
    return *text != '\0' && strspn(text, "0123456789") == strlen(text);
}

// Splits "temp12_input" into its kind, number and suffix; false for other files.
static bool parse_attribute(const std::string &file, int *kind, int *number, std::string *suffix)
{
    for (int k = 0; k < KINDS; k++) {
        size_t plen = strlen(kinds[k].prefix);
        if (file.compare(0, plen, kinds[k].prefix) != 0)
            continue;
        size_t us = file.find('_', plen);
        // At most four characters may stand between prefix and underscore. That keeps atoi() far
        // from overflow and turns away names that merely begin alike, such as "intrusion0_alarm"
        // for "in".
        if (us == std::string::npos || us == plen || us - plen > 4)
            return false;
        std::string n = file.substr(plen, us - plen);
        if (!digits(n.c_str()))
            return false;
        *kind = k;
        *number = atoi(n.c_str());
        *suffix = file.substr(us + 1);
        return true;
    }
    return false;
}

static CHANNEL *channel_of(CHIP *chip, int kind, int number)
{
    // Finds the channel or adds it, as its files may turn up in any order. Adding may move the
    // others, so the pointer holds only until the next new channel.
    for (CHANNEL &c : chip->channels)
        if (c.kind == kind && c.number == number)
            return &c;
    CHANNEL &c = chip->channels.emplace_back();
    c.kind = kind;
    c.number = number;
    return &c;
}

static void scan_chip(CHIP *chip, const std::string &dir)
{
    for (const std::string &file : attr_entries(dir)) {
        int kind, number;
        std::string suffix;
        if (!parse_attribute(file, &kind, &number, &suffix))
            continue;
        // amdgpu has only an average power; where there are both the input wins
        bool average = kind == POWER && suffix == "average";
        bool input = suffix == "input" || average;
        if (!input && suffix != "label" && suffix != "crit" && suffix != "max")
            continue;
        CHANNEL *c = channel_of(chip, kind, number);
        std::string path = std::string(dir).append("/").append(file);
        // An average fills only an empty place, while an input replaces what is there. So
        // power1_input wins over power1_average whichever is listed first.
        if (input && (!average || c->input.path.empty()))
            c->input.path = path;
        else if (suffix == "label")
            c->label = attr_read_text(path);
        for (int l = 0; l < 2; l++) {
            if (suffix == limits[l]) {
                limit_of(c, l)->path = path;
            }
        }
    }
    // a label or limit without an input is no channel
    std::vector<CHANNEL> kept;
    for (CHANNEL &c : chip->channels)
        if (!c.input.path.empty())
            kept.push_back(c);
    // Numbers are compared as numbers, so temp2 comes before temp10 in the lists shown to the
    // user.
    std::sort(kept.begin(), kept.end(), [](const CHANNEL &a, const CHANNEL &b) {
        return a.kind != b.kind ? a.kind < b.kind : a.number < b.number;
    });
    chip->channels = kept;
}

static std::vector<ATTR_ENTRY> files_of(std::vector<CHIP> &list)
{
    // Pairs each file with its chip's device path, which can identify it even when the hwmonN
    // number has changed. The pointers lead into the given list, which must not grow or go away
    // while they are in use.
    std::vector<ATTR_ENTRY> files;
    for (CHIP &chip : list)
        for (CHANNEL &c : chip.channels)
            for (ATTR_FILE *f : {&c.input, &c.crit, &c.max})
                files.push_back(ATTR_ENTRY{chip.device, f});
    return files;
}

static void forget_chips()
{
    // Has to come before the clear, which destroys the files the entries point to.
    attr_carry(files_of(chips), {});
    chips.clear();
}

static void discover()
{
    // The old chips live on until attr_carry() below has seen their files.
    std::vector<CHIP> old = std::move(chips);
    chips.clear();
    for (int n : attr_numbered("/sys/class/hwmon", "hwmon")) {
        std::string entry = "/sys/class/hwmon/hwmon" + std::to_string(n);
        std::string dir = entry;
        CHIP chip;
        chip.name = attr_read_text(dir + "/name");
        if (chip.name.empty()) {
            // drivers from before the hwmon class keep everything in their device
            dir += "/device";
            chip.name = attr_read_text(dir + "/name");
        }
        if (chip.name.empty())
            continue;
        // Resolved from the class entry even when the files were found under its device directory.
        chip.device = attr_real_path(entry);
        chip.ordinal = 0;
        chip.shared = false;
        // Numbers chips of the same name in order of discovery: a second "nvme" gets ordinal 1 and
        // marks both as shared, so they are listed as nvme@0 and nvme@1.
        for (CHIP &other : chips) {
            if (other.name == chip.name) {
                chip.ordinal++;
                chip.shared = other.shared = true;
            }
        }
        scan_chip(&chip, dir);
        chips.push_back(chip);
    }
    // Called only now that chips has stopped growing, since the entries point into it.
    attr_carry(files_of(old), files_of(chips));
    generation++;
    clock_now(&discovered);
}

static bool may_rediscover()
{
    return attr_rescan_due(&discovered);
}

static std::string chip_name(const CHIP &chip)
{
    // A name that occurs once stays plain; only shared ones need the index.
    std::string name = chip.name;
    if (chip.shared)
        name.append("@").append(std::to_string(chip.ordinal));
    return name;
}

static std::string chip_names()
{
    std::string names;
    for (const CHIP &chip : chips)
        names.append(names.empty() ? "" : ", ").append(chip_name(chip));
    return names.empty() ? "none" : names;
}

static std::string channel_name(const CHANNEL &c)
{
    std::string name = std::string(kinds[c.kind].prefix).append(std::to_string(c.number));
    if (!c.label.empty())
        name.append(" (").append(c.label).append(")");
    return name;
}

static std::string channel_names(const CHIP &chip, int what)
{
    std::string names;
    for (const CHANNEL &c : chip.channels)
        if (what >= KINDS || c.kind == what)
            names.append(names.empty() ? "" : ", ").append(channel_name(c));
    return names.empty() ? "none" : names;
}

// The selector after '@' is an index among the chips of the name, or whole components
// of the device path ("nvme@0000:02:00.0"), which stay the same from boot to boot.
static bool device_matches(const std::string &device, std::string sel)
{
    while (!sel.empty() && sel.front() == '/')
        sel.erase(0, 1);
    while (!sel.empty() && sel.back() == '/')
        sel.pop_back();
    // Slashes around both sides stop partial matches: "02:00.0" is not found in a path with the
    // component "0000:02:00.0".
    std::string path = std::string("/").append(device).append("/");
    return !sel.empty() && path.find(std::string("/").append(sel).append("/")) != std::string::npos;
}

static int find_chip(const std::string &arg)
{
    size_t at = arg.find('@');
    // Without an '@' the position is npos and substr() takes the whole argument.
    std::string name = arg.substr(0, at);
    std::string sel = at == std::string::npos ? "" : arg.substr(at + 1);
    for (size_t i = 0; i < chips.size(); i++) {
        const CHIP &chip = chips[i];
        if (strcasecmp(chip.name.c_str(), name.c_str()) != 0)
            continue;
        // With no selector the first chip of the name is taken. A selector of digits alone is
        // compared as an index and not searched for in the path.
        if (sel.empty() || (digits(sel.c_str()) ? atoi(sel.c_str()) == chip.ordinal : device_matches(chip.device, sel)))
            return (int)i;
    }
    return -1;
}

// By label first ("Package id 0", "Tctl"), then "temp2", then the bare number; limits
// look at every kind, a bare number there means a temperature.
static int find_channel(const CHIP &chip, const std::string &arg, int what)
{
    // All labels are tried before any number, so a channel labelled "temp2" is preferred to the
    // one numbered 2.
    for (size_t i = 0; i < chip.channels.size(); i++) {
        const CHANNEL &c = chip.channels[i];
        if ((what >= KINDS || c.kind == what) && !c.label.empty() && strcasecmp(c.label.c_str(), arg.c_str()) == 0)
            return (int)i;
    }
    int kind = what >= KINDS ? TEMP : what;
    // Channel numbers are never negative, so -1 matches nothing when the argument cannot be read.
    int number = -1;
    if (digits(arg.c_str())) {
        number = atoi(arg.c_str());
    } else {
        for (int k = 0; k < KINDS; k++) {
            size_t plen = strlen(kinds[k].prefix);
            // A prefix counts only if it fits the kind asked for: "fan1" is found by a limit query
            // but not by a temperature query.
            if ((what >= KINDS || k == what) && arg.compare(0, plen, kinds[k].prefix) == 0 &&
                digits(arg.c_str() + plen)) {
                kind = k;
                number = atoi(arg.c_str() + plen);
            }
        }
    }
    for (size_t i = 0; i < chip.channels.size(); i++)
        if (chip.channels[i].kind == kind && chip.channels[i].number == number)
            return (int)i;
    return -1;
}

static void resolve(CHANNEL_LOOKUP *l)
{
    l->generation = generation;
    // A missing chip leaves both indexes at -1, a missing channel only the second. find() picks
    // its message by that.
    l->chip_index = find_chip(l->chip);
    l->channel_index = l->chip_index < 0 ? -1 : find_channel(chips[(size_t)l->chip_index], l->channel, l->what);
}

static CHANNEL_LOOKUP *lookup(const char *chip, const char *channel, int what)
{
    // The arguments are compared exactly, so spellings that differ in case are remembered
    // separately. Adding or removing an entry may move the others, so the pointer is good only
    // until the next lookup().
    for (CHANNEL_LOOKUP &l : lookups)
        if (l.what == what && l.chip == chip && l.channel == channel)
            return &l;
    // expressions may compute their arguments: the oldest pair goes
    if (lookups.size() >= MAX_LOOKUPS)
        lookups.erase(lookups.begin());
    // Generation -1 equals no real one, which makes find() resolve the new entry.
    lookups.push_back(CHANNEL_LOOKUP{chip, channel, what, -1, -1, -1, false});
    return &lookups.back();
}

// The channel named by the arguments, or null after one message naming what exists.
static CHANNEL *find(const char *chip, const char *channel, int what)
{
    if (generation == 0)
        discover();
    CHANNEL_LOOKUP *l = lookup(chip, channel, what);
    if (l->generation != generation)
        resolve(l);
    // The name may belong to a chip that appeared since the last scan. The rate limit keeps a
    // misspelt name from scanning sysfs on every evaluation.
    if (l->channel_index < 0 && may_rediscover()) {
        discover();
        resolve(l);
    }
    if (l->channel_index < 0) {
        if (!l->reported) {
            if (l->chip_index < 0)
                message(0, "hwmon: no chip '%s'; there are: %s", chip, chip_names().c_str());
            else
                message(0, "hwmon: no %s '%s' on %s; there are: %s", what < KINDS ? kinds[what].prefix : "channel",
                        channel, chip, channel_names(chips[(size_t)l->chip_index], what).c_str());
        }
        l->reported = true;
        return nullptr;
    }
    CHANNEL *c = &chips[(size_t)l->chip_index].channels[(size_t)l->channel_index];
    // The channel exists but its chip offers no such limit, which gets a message of its own.
    if (what >= KINDS && limit_of(c, what - KINDS)->path.empty()) {
        if (!l->reported)
            message(0, "hwmon: %s %s has no %s limit", chip, channel_name(*c).c_str(), limits[what - KINDS]);
        l->reported = true;
        return nullptr;
    }
    // Success arms the message again, so a later disappearance is reported once more.
    l->reported = false;
    return c;
}

static void answer(RESULT *result, RESULT *chip_arg, RESULT *channel_arg, int what)
{
    const char *chip = R2S(chip_arg);
    const char *channel = R2S(channel_arg);
    // The second round is reached only through the rediscovery below.
    for (int attempt = 0; attempt < 2; attempt++) {
        CHANNEL *c = find(chip ? chip : "", channel ? channel : "", what);
        if (c == nullptr)
            break;
        ATTR_FILE *file = what >= KINDS ? limit_of(c, what - KINDS) : &c->input;
        long long raw;
        if (attr_integer(file, WINDOW_MS, &raw)) {
            attr_works(file);
            // one division from the integer: 45123 m°C is exactly the double nearest 45.123
            double value = (double)raw / kinds[c->kind].scale;
            SetResult(&result, R_NUMBER, &value);
            return;
        }
        // the chip went away (a suspend, a driver reloaded): find it again once
        if (attempt == 0 && attr_gone(file) && may_rediscover()) {
            // Rebuilds chips, so c and file are invalid from here on; the next round starts again
            // with find().
            discover();
            continue;
        }
        attr_report("hwmon", file);
        break;
    }
    // Reached by each failure; a successful read has already returned.
    SetResult(&result, R_STRING, "");
}

// one expression function per kind of value
template <int WHAT>
static void my_value(RESULT *result, RESULT *chip, RESULT *channel)
{
    answer(result, chip, channel, WHAT);
}

// hwmon::list(): the chip names to use; hwmon::list(chip): where it is and its channels.
static void my_list(RESULT *result, int argc, RESULT *argv[])
{
    // Scans again whenever the rate limit allows, so that the list shows chips added in the
    // meantime.
    if (generation == 0 || may_rediscover())
        discover();
    std::string text;
    if (argc == 0) {
        // An empty list answers with an empty string here, while messages say "none".
        text = chips.empty() ? "" : chip_names();
    } else {
        const char *arg = R2S(argv[0]);
        int i = find_chip(arg ? arg : "");
        if (i < 0)
            message(0, "hwmon: no chip '%s'; there are: %s", arg ? arg : "", chip_names().c_str());
        else
            text = chips[(size_t)i].device + ": " + channel_names(chips[(size_t)i], KINDS);
    }
    SetResult(&result, R_STRING, text.c_str());
}

int plugin_init_hwmon()
{
    int rc = 0;
    rc |= AddFunction("hwmon::temp", my_value<TEMP>);
    rc |= AddFunction("hwmon::fan", my_value<FAN>);
    rc |= AddFunction("hwmon::in", my_value<IN>);
    rc |= AddFunction("hwmon::power", my_value<POWER>);
    rc |= AddFunction("hwmon::crit", my_value<CRIT>);
    rc |= AddFunction("hwmon::max", my_value<MAX>);
    rc |= AddFunction("hwmon::list", my_list);
    return rc;
}

void plugin_exit_hwmon()
{
    // Needs the chips still in place, as it hands their files over before dropping them.
    forget_chips();
    // Must go along with the counter: after the reset the next discovery is generation 1 again,
    // and an old entry bearing that number would pass as current.
    lookups.clear();
    // Makes the next query start with a discovery.
    generation = 0;
    discovered = {};
}
