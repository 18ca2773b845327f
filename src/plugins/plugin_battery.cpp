#include "plugins/plugin_battery.h"

#include <cmath>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "core/clock.h"
#include "core/debug.h"
#include "expr/evaluator.h"
#include "plugins/attrfile.h"
#include "plugins/helpers.h"
#include "plugins/plugin_uptime.h"

// a battery read is an ACPI or fuel-gauge transaction
#define WINDOW_MS 250

// The files of a battery; energy in µWh and µW, charge in µAh and µA, voltage in µV.
enum { STATUS,
       CAPACITY,
       PRESENT,
       ENERGY_NOW,
       ENERGY_FULL,
       POWER_NOW,
       CHARGE_NOW,
       CHARGE_FULL,
       CURRENT_NOW,
       VOLTAGE_NOW,
       FILES };
static const char *const names[FILES] = {"status", "capacity", "present", "energy_now", "energy_full",
                                         "power_now", "charge_now", "charge_full", "current_now", "voltage_now"};

typedef struct SUPPLY {
    std::string name;
    bool battery;           // else an adapter (Mains, USB) with an online file
    bool system;            // a battery that powers the machine, not a mouse's (scope Device)
    ATTR_FILE file[FILES];  // path empty where the driver has no such file
    ATTR_FILE online;
} SUPPLY;

static std::vector<SUPPLY> supplies;
static bool discovered_once = false;
static struct timeval discovered;

static std::vector<ATTR_ENTRY> files_of(std::vector<SUPPLY> &list)
{
    std::vector<ATTR_ENTRY> files;
    for (SUPPLY &s : list) {
        for (ATTR_FILE &f : s.file)
            files.push_back(ATTR_ENTRY{s.name, &f});
        files.push_back(ATTR_ENTRY{s.name, &s.online});
    }
    return files;
}

static void forget_supplies()
{
    attr_carry(files_of(supplies), {});
    supplies.clear();
}

static void discover()
{
    std::vector<SUPPLY> old = std::move(supplies);
    supplies.clear();
    for (const std::string &name : attr_entries("/sys/class/power_supply")) {
        std::string dir = "/sys/class/power_supply/" + name;
        std::string type = attr_read_text(dir + "/type");
        SUPPLY s;
        s.name = name;
        s.battery = type == "Battery";
        s.system = s.battery && attr_read_text(dir + "/scope") != "Device";
        if (!s.battery && type != "Mains" && type != "USB")
            continue;
        std::vector<std::string> present = attr_entries(dir);
        for (int f = 0; f < FILES && s.battery; f++)
            for (const std::string &p : present)
                if (p == names[f])
                    s.file[f].path = std::string(dir).append("/").append(p);
        if (!s.battery)
            s.online.path = dir + "/online";
        supplies.push_back(s);
    }
    attr_carry(files_of(old), files_of(supplies));
    discovered_once = true;
    clock_now(&discovered);
}

static bool stale = false;  // a battery's file has gone: look again before the next use

static bool rescan_if_due()
{
    if (!attr_rescan_due(&discovered))
        return false;
    discover();
    stale = false;
    return true;
}

static std::string supply_names(bool batteries)
{
    std::string list;
    for (const SUPPLY &s : supplies)
        if (s.battery == batteries)
            list.append(list.empty() ? "" : ", ").append(s.name);
    return list.empty() ? "none" : list;
}

// The batteries named (all system batteries for an empty name); empty after one message.
static std::vector<SUPPLY *> select(const char *name)
{
    if (!discovered_once)
        discover();
    if (stale)
        rescan_if_due();
    std::vector<SUPPLY *> chosen;
    for (int attempt = 0; attempt < 2 && chosen.empty(); attempt++) {
        if (attempt == 1 && !rescan_if_due())
            break;
        for (SUPPLY &s : supplies)
            if (s.battery && (*name == '\0' ? s.system : strcasecmp(s.name.c_str(), name) == 0))
                chosen.push_back(&s);
    }
    std::string key = std::string("battery:").append(name);
    if (!chosen.empty()) {
        plugin_path_works(key.c_str());
    } else if (plugin_first_failure(key.c_str())) {
        if (*name == '\0')
            message(0, "battery: no battery; power supplies: %s", supply_names(false).c_str());
        else
            message(0, "battery: no battery '%s'; there are: %s", name, supply_names(true).c_str());
    }
    return chosen;
}

// The value of one file of a battery; false where the battery has no such file or it fails.
static bool value(SUPPLY *s, int f, double *v)
{
    ATTR_FILE *file = &s->file[f];
    long long raw;
    if (file->path.empty())
        return false;
    if (!attr_integer(file, WINDOW_MS, &raw)) {
        if (attr_gone(file))
            stale = true;  // taken out: the next evaluation sums what is left
        else
            attr_report("battery", file);
        return false;
    }
    attr_works(file);
    *v = (double)raw;
    return true;
}

// Contents and draw summed in energy (µWh, µW); a battery that gives only charge counts
// at its present voltage. False if some battery gives neither.
typedef struct SUM {
    double now, full, rate;
    bool rate_known;
} SUM;

static bool sum(const std::vector<SUPPLY *> &batteries, SUM *total)
{
    *total = SUM{0, 0, 0, true};
    for (SUPPLY *s : batteries) {
        double present, now, full, rate, volts = 0, amps;
        if (value(s, PRESENT, &present) && present == 0)
            continue;  // an empty bay
        bool have_volts = value(s, VOLTAGE_NOW, &volts);
        if (value(s, ENERGY_NOW, &now) && value(s, ENERGY_FULL, &full)) {
            if (value(s, POWER_NOW, &rate))
                rate = fabs(rate);
            else if (have_volts && value(s, CURRENT_NOW, &amps))
                rate = fabs(amps) * volts / 1e6;
            else
                total->rate_known = false;
        } else if (have_volts && value(s, CHARGE_NOW, &now) && value(s, CHARGE_FULL, &full)) {
            now = now * volts / 1e6;
            full = full * volts / 1e6;
            if (value(s, CURRENT_NOW, &amps))
                rate = fabs(amps) * volts / 1e6;  // some gauges count discharge negative
            else
                total->rate_known = false;
        } else {
            return false;
        }
        total->now += now;
        total->full += full;
        if (total->rate_known)
            total->rate += rate;
    }
    return true;
}

static const char *status_of(SUPPLY *s)
{
    ATTR_FILE *file = &s->file[STATUS];
    if (file->path.empty() || !attr_load(file, WINDOW_MS))
        return "Unknown";
    file->text[strcspn(file->text, "\n")] = '\0';
    return file->text;
}

// Charging if one charges, Discharging if one discharges, Full if all are full.
static std::string status(const std::vector<SUPPLY *> &batteries)
{
    bool charging = false, discharging = false, full = true;
    for (SUPPLY *s : batteries) {
        const char *st = status_of(s);
        charging |= strcmp(st, "Charging") == 0;
        discharging |= strcmp(st, "Discharging") == 0;
        full &= strcmp(st, "Full") == 0;
    }
    if (batteries.size() == 1)
        return status_of(batteries[0]);
    return charging ? "Charging" : discharging ? "Discharging"
                               : full          ? "Full"
                                               : status_of(batteries[0]);
}

static const char *name_arg(int argc, RESULT *argv[], int i)
{
    const char *text = i < argc ? R2S(argv[i]) : "";
    return text ? text : "";
}

static void my_capacity(RESULT *result, int argc, RESULT *argv[])
{
    SetResult(&result, R_STRING, "");
    std::vector<SUPPLY *> batteries = select(name_arg(argc, argv, 0));
    double percent;
    SUM total;
    // one battery: the figure its firmware gives, as the desktop shows it
    if (batteries.size() != 1 || !value(batteries[0], CAPACITY, &percent)) {
        if (batteries.empty() || !sum(batteries, &total) || total.full <= 0)
            return;
        percent = 100.0 * total.now / total.full;
    }
    SetResult(&result, R_NUMBER, &percent);
}

static void my_status(RESULT *result, int argc, RESULT *argv[])
{
    std::vector<SUPPLY *> batteries = select(name_arg(argc, argv, 0));
    std::string text = batteries.empty() ? "" : status(batteries);
    SetResult(&result, R_STRING, text.c_str());
}

static void my_power(RESULT *result, int argc, RESULT *argv[])
{
    SetResult(&result, R_STRING, "");
    std::vector<SUPPLY *> batteries = select(name_arg(argc, argv, 0));
    SUM total;
    if (batteries.empty() || !sum(batteries, &total) || !total.rate_known)
        return;
    double watts = total.rate / 1e6;
    SetResult(&result, R_NUMBER, &watts);
}

static void my_current(RESULT *result, int argc, RESULT *argv[])
{
    SetResult(&result, R_STRING, "");
    std::vector<SUPPLY *> batteries = select(name_arg(argc, argv, 0));
    double amps = 0;
    for (SUPPLY *s : batteries) {
        double ua, uw, uv;
        if (value(s, CURRENT_NOW, &ua))
            amps += fabs(ua) / 1e6;
        else if (value(s, POWER_NOW, &uw) && value(s, VOLTAGE_NOW, &uv) && uv > 0)
            amps += fabs(uw) / uv;
        else
            return;
    }
    if (!batteries.empty())
        SetResult(&result, R_NUMBER, &amps);
}

// battery::time(), (name), (format) or (name, format): seconds to empty while discharging,
// to full while charging, empty otherwise; a format (with '%') renders them as uptime's does.
static void my_time(RESULT *result, int argc, RESULT *argv[])
{
    SetResult(&result, R_STRING, "");
    const char *name = name_arg(argc, argv, 0);
    const char *format = name_arg(argc, argv, 1);
    if (argc == 1 && strchr(name, '%') != nullptr) {
        format = name;
        name = "";
    }
    if (argc > 2) {
        message(0, "battery::time(): wrong number of parameters");
        return;
    }
    std::vector<SUPPLY *> batteries = select(name);
    SUM total;
    if (batteries.empty() || !sum(batteries, &total) || !total.rate_known || total.rate <= 0)
        return;
    std::string st = status(batteries);
    double hours;
    if (st == "Discharging")
        hours = total.now / total.rate;
    else if (st == "Charging")
        hours = (total.full > total.now ? total.full - total.now : 0) / total.rate;
    else
        return;
    double seconds = floor(hours * 3600.0 + 0.5);
    if (*format != '\0')
        SetResult(&result, R_STRING, struptime((unsigned int)seconds, format));
    else
        SetResult(&result, R_NUMBER, &seconds);
}

// 1 when an adapter is online, 0 when none is, empty on a machine without one.
static void my_ac(RESULT *result)
{
    if (!discovered_once)
        discover();
    bool any = false;
    double online = 0;
    for (SUPPLY &s : supplies) {
        long long v;
        if (s.battery)
            continue;
        any = true;
        if (attr_integer(&s.online, WINDOW_MS, &v) && v > 0)
            online = 1;
    }
    if (any)
        SetResult(&result, R_NUMBER, &online);
    else
        SetResult(&result, R_STRING, "");
}

int plugin_init_battery()
{
    int rc = 0;
    rc |= AddFunction("battery::capacity", my_capacity);
    rc |= AddFunction("battery::status", my_status);
    rc |= AddFunction("battery::power", my_power);
    rc |= AddFunction("battery::current", my_current);
    rc |= AddFunction("battery::time", my_time);
    rc |= AddFunction("battery::ac", my_ac);
    return rc;
}

void plugin_exit_battery()
{
    forget_supplies();
    discovered_once = false;
    stale = false;
    discovered = {};
}
