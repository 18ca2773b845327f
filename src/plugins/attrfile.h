// Small kernel files (sysfs attributes, /proc/pressure) that the device plugins read:
// opened once, re-read from the start with pread, each with the time of its last read,
// so a value is cached for its plugin's window and a removed device shows as ENODEV.
#pragma once
#include <string>
#include <sys/time.h>
#include <vector>

/// One file; path as the user knows it ("/sys/class/hwmon/hwmon1/temp1_input").
typedef struct ATTR_FILE {
    std::string path;
    int fd = -1;
    int error = 0;             // errno of the last read, 0 after a good one
    bool loaded = false;       // a read (good or not) has been made
    bool reported = false;     // its failure has been logged
    struct timeval when = {};  // time of the last read
    int length = 0;
    bool numeric = false;  // the text is one decimal integer and its line end
    long long number = 0;  // then its value, parsed once per read
    char text[256] = "";   // the text of the last good read, cut at 255 bytes
} ATTR_FILE;

/// Re-reads the file unless its last read is 0 to window_ms old; true when the text
/// holds a good read, false with the errno in error (a failure is cached as long).
bool attr_load(ATTR_FILE *file, int window_ms);
/// attr_load, then the text as a decimal integer (a sysfs value); false if it is none.
bool attr_integer(ATTR_FILE *file, int window_ms, long long *value);
/// Closes the descriptor; the record may be loaded again.
void attr_close(ATTR_FILE *file);
/// True when error says the file or its device went away (rediscover then).
bool attr_gone(const ATTR_FILE *file);
/// After a failed load: logs "<plugin>: read(<path>) failed: <error>" once, until a good load
/// (then call attr_works) lets the next failure be told again.
void attr_report(const char *plugin, ATTR_FILE *file);
/// After a good load.
inline void attr_works(ATTR_FILE *file)
{
    file->reported = false;
}

/// A device list found missing something (a chip gone after a suspend, a driver loaded
/// late) is scanned again, but no more often than this, never on every evaluation.
enum { ATTR_RESCAN_MS = 5000 };
/// True when the last scan, at *last, is ATTR_RESCAN_MS or more ago.
bool attr_rescan_due(const struct timeval *last);

/// A file of a device list and what identifies it across scans (its path, with the device's
/// real path where a number such as hwmonN may pass to another device).
typedef struct ATTR_ENTRY {
    std::string identity;
    ATTR_FILE *file;
} ATTR_ENTRY;
/// After a new scan: every file of fresh whose identity was in old takes over its open
/// descriptor and cached reading, so a scan reopens nothing that stayed; the rest of old is closed.
void attr_carry(const std::vector<ATTR_ENTRY> &old, const std::vector<ATTR_ENTRY> &fresh);

/// The first line of a small file read once (a name, label or type), trimmed; "" if unreadable.
std::string attr_read_text(const std::string &path);
/// The numbers N of the entries <prefix>N of a directory, ascending ("hwmon" gives 0, 1, 2).
std::vector<int> attr_numbered(const std::string &dir, const char *prefix);
/// The names of the entries of a directory (without "." and ".."), sorted.
std::vector<std::string> attr_entries(const std::string &dir);
/// Where a sysfs path really leads, as the user knows it (without the system root);
/// the path itself if it cannot be resolved.
std::string attr_real_path(const std::string &path);
