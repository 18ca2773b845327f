/*
 * Answers temperature queries from the kernel's thermal zones. The first query scans sysfs into
 * the zones list; later ones look up a zone, and perhaps a trip point, by type or number and read
 * the matching file through the attribute helpers. A name that is not found, or a file that has
 * gone, can trigger a new scan when attr_rescan_due allows it. A scan replaces the whole list, so
 * pointers into it do not outlive the next discover.
 */
#include "plugins/plugin_thermal.h"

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

// as hwmon: a zone's temperature may come from the hardware
#define WINDOW_MS 250

typedef struct TRIP {
    std::string type;  // critical, hot, passive, active
    ATTR_FILE temp;
} TRIP;

// One scanned zone. Trips are appended from 0 upwards, so a trip's index in the vector is its
// sysfs number.
typedef struct ZONE {
    int number;  // of thermal_zoneN
    std::string type;
    ATTR_FILE temp;
    std::vector<TRIP> trips;  // by trip point number
} ZONE;

static std::vector<ZONE> zones;
static bool discovered_once = false;
static struct timeval discovered;

// True for a non-empty run of decimal digits, so atoi is not tried on names, signs or empty text.
static bool digits(const char *text)
{
    return *text != '\0' && strspn(text, "0123456789") == strlen(text);
}

// Collects pointers into the given list, trips included, each labelled with the zone's type. They
// hold only while neither the list nor its trip vectors change.
static std::vector<ATTR_ENTRY> files_of(std::vector<ZONE> &list)
{
    std::vector<ATTR_ENTRY> files;
    for (ZONE &z : list) {
        files.push_back(ATTR_ENTRY{z.type, &z.temp});
        for (TRIP &t : z.trips)
            files.push_back(ATTR_ENTRY{z.type, &t.temp});
    }
    return files;
}

static void forget_zones()
{
    // Must come before clear, as the pointers passed here lead into the zones about to be
    // destroyed.
    attr_carry(files_of(zones), {});
    zones.clear();
}

static void discover()
{
    // The old zones stay alive in this local until attr_carry has seen both the old and the new
    // files.
    std::vector<ZONE> old = std::move(zones);
    zones.clear();
    for (int n : attr_numbered("/sys/class/thermal", "thermal_zone")) {
        std::string dir = "/sys/class/thermal/thermal_zone" + std::to_string(n);
        ZONE zone;
        zone.number = n;
        zone.type = attr_read_text(dir + "/type");
        zone.temp.path = dir + "/temp";
        // trip points are numbered from 0 without gaps
        for (int t = 0;; t++) {
            std::string trip = dir + "/trip_point_" + std::to_string(t) + "_";
            std::string type = attr_read_text(trip + "type");
            // An empty type, as for a missing file, ends the list of trips.
            if (type.empty())
                break;
            zone.trips.push_back(TRIP{type, {}});
            zone.trips.back().temp.path = trip + "temp";
        }
        zones.push_back(zone);
    }
    // Pointers to the new files are taken only now, because push_back may move the zones while the
    // list grows.
    attr_carry(files_of(old), files_of(zones));
    discovered_once = true;
    clock_now(&discovered);
}

static std::string zone_names()
{
    // Builds text such as "0 acpitz, 1 x86_pkg_temp" for the message about an unknown zone.
    std::string names;
    for (const ZONE &z : zones)
        names.append(names.empty() ? "" : ", ").append(std::to_string(z.number)).append(" ").append(z.type);
    return names.empty() ? "none" : names;
}

static ZONE *find_zone(const char *arg)
{
    // Types are compared first, ignoring case. When several zones share a type the first one wins,
    // and the others can be reached by number.
    for (ZONE &z : zones)
        if (strcasecmp(z.type.c_str(), arg) == 0)
            return &z;
    if (digits(arg))
        for (ZONE &z : zones)
            if (z.number == atoi(arg))
                return &z;
    return nullptr;
}

// By its number or the first trip of a type ("critical").
static TRIP *find_trip(ZONE *zone, const char *arg)
{
    for (TRIP &t : zone->trips)
        if (strcasecmp(t.type.c_str(), arg) == 0)
            return &t;
    if (digits(arg) && (size_t)atoi(arg) < zone->trips.size())
        return &zone->trips[(size_t)atoi(arg)];
    return nullptr;
}

// The file the arguments name, or null after one message naming what exists.
static ATTR_FILE *find(const char *zone_arg, const char *trip_arg)
{
    if (!discovered_once)
        discover();
    // At most two rounds: the second follows a new scan and looks everything up again, since the
    // pointers from the first are no longer valid.
    for (int attempt = 0;; attempt++) {
        ZONE *zone = find_zone(zone_arg);
        TRIP *trip = zone != nullptr && trip_arg != nullptr ? find_trip(zone, trip_arg) : nullptr;
        if (zone != nullptr && (trip_arg == nullptr || trip != nullptr)) {
            plugin_path_works(zone_arg);
            return trip != nullptr ? &trip->temp : &zone->temp;
        }
        if (attempt == 0 && attr_rescan_due(&discovered)) {
            discover();
            continue;
        }
        // told once per zone argument until it is found
        if (plugin_first_failure(zone_arg)) {
            if (zone == nullptr) {
                message(0, "thermal: no zone '%s'; there are: %s", zone_arg, zone_names().c_str());
            } else {
                std::string trips;
                for (size_t t = 0; t < zone->trips.size(); t++)
                    trips.append(t ? ", " : "").append(std::to_string(t)).append(" ").append(zone->trips[t].type);
                message(0, "thermal: no trip point '%s' in zone %s; there are: %s", trip_arg, zone_arg,
                        trips.empty() ? "none" : trips.c_str());
            }
        }
        return nullptr;
    }
}

static void answer(RESULT *result, RESULT *zone_arg, RESULT *trip_arg)
{
    // Set first, so that each early return below leaves an empty string as the answer.
    SetResult(&result, R_STRING, "");
    const char *zone = R2S(zone_arg);
    const char *trip = trip_arg != nullptr ? R2S(trip_arg) : nullptr;
    // A null trip means the zone's own temperature. A trip argument without text becomes ""
    // instead, so it is still looked up as a trip.
    ATTR_FILE *file = find(zone ? zone : "", trip_arg != nullptr ? (trip ? trip : "") : nullptr);
    if (file == nullptr)
        return;
    long long raw;
    if (!attr_integer(file, WINDOW_MS, &raw)) {
        // After discover the file pointer dangles, which is why this path returns without using it
        // again.
        if (attr_gone(file) && attr_rescan_due(&discovered))
            discover();  // the next evaluation looks again
        else
            attr_report("thermal", file);
        return;
    }
    attr_works(file);
    // The kernel reports thousandths of a degree: 45500 becomes 45.5.
    double value = (double)raw / 1000.0;
    SetResult(&result, R_NUMBER, &value);
}

static void my_temp(RESULT *result, RESULT *zone)
{
    answer(result, zone, nullptr);
}

static void my_trip(RESULT *result, RESULT *zone, RESULT *trip)
{
    answer(result, zone, trip);
}

int plugin_init_thermal()
{
    int rc = 0;
    rc |= AddFunction("thermal::temp", my_temp);
    rc |= AddFunction("thermal::trip", my_trip);
    return rc;
}

void plugin_exit_thermal()
{
    forget_zones();
    // Makes the first query after a new init scan again.
    discovered_once = false;
    discovered = {};
}
