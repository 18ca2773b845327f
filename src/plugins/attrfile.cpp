/*
 * Reads small kernel attribute files through a cached record and lists the directories they are
 * found in. Loading reuses a recent result, or else reads again through the kept descriptor and
 * parses the text as a number at once. An errno left in the record decides whether that descriptor
 * survives and how the failure is logged. After a new directory scan, open records move from the
 * old list to the fresh one before the old list is closed.
 */
#include "plugins/attrfile.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include "core/clock.h"
#include "core/debug.h"
#include "core/sysroot.h"
#include "plugins/helpers.h"

// a sysfs value is one number and its line end
static void parse_number(ATTR_FILE *file)
{
    // strtoll reports overflow only through errno, so it is cleared first. "42\n" ends up numeric,
    // while "42 kB\n", an empty text or an out-of-range value does not.
    errno = 0;
    char *end;
    file->number = strtoll(file->text, &end, 10);
    file->numeric = end != file->text && errno == 0;
    if (*end == '\n')
        end++;
    file->numeric &= *end == '\0';
}

bool attr_load(ATTR_FILE *file, int window_ms)
{
    if (file->loaded) {
        long age = plugin_age_ms(&file->when);
        if (age >= 0 && age <= window_ms)
            return file->error == 0;
    }
    // Marked and stamped before the attempt, so a failed open or read is also answered from the
    // record until the window has passed.
    file->loaded = true;
    clock_now(&file->when);
    if (file->fd < 0) {
        // non-blocking: a sysfs attribute never waits, a FIFO put in its place must not either
        file->fd = open(sysroot_path(file->path.c_str()).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (file->fd < 0) {
            file->error = errno;
            return false;
        }
    }
    ssize_t n;
    do
        n = pread(file->fd, file->text, sizeof(file->text) - 1, 0);
    while (n < 0 && errno == EINTR);
    if (n < 0) {
        file->error = errno;
        // a descriptor of a removed device stays dead: open afresh next time
        if (attr_gone(file)) {
            close(file->fd);
            file->fd = -1;
        }
        return false;
    }
    file->error = 0;
    file->length = (int)n;
    // The read asks for one byte less than the buffer holds, so n is at most 255 and the
    // terminator fits.
    file->text[n] = '\0';
    parse_number(file);
    return true;
}

bool attr_integer(ATTR_FILE *file, int window_ms, long long *value)
{
    if (!attr_load(file, window_ms) || !file->numeric)
        return false;
    *value = file->number;
    return true;
}

// The reported flag is left alone, so closing and reopening a failing file does not log it again.
void attr_close(ATTR_FILE *file)
{
    if (file->fd >= 0)
        close(file->fd);
    file->fd = -1;
    file->loaded = false;
    file->error = 0;
}

bool attr_gone(const ATTR_FILE *file)
{
    return file->error == ENODEV || file->error == ENOENT || file->error == ENXIO;
}

void attr_report(const char *plugin, ATTR_FILE *file)
{
    if (file->reported)
        return;
    file->reported = true;
    // a text that is no number fails without an errno
    message(0, "%s: read(%s) failed: %s", plugin, file->path.c_str(),
            file->error ? strerror(file->error) : "not a number");
}

void attr_carry(const std::vector<ATTR_ENTRY> &old, const std::vector<ATTR_ENTRY> &fresh)
{
    for (const ATTR_ENTRY &f : fresh) {
        for (const ATTR_ENTRY &o : old) {
            if (o.file->fd >= 0 && o.identity == f.identity && o.file->path == f.file->path) {
                *f.file = *o.file;
                // Ownership has moved: without this the closing loop below would close the
                // descriptor the fresh record now uses.
                o.file->fd = -1;
                break;
            }
        }
    }
    for (const ATTR_ENTRY &o : old)
        attr_close(o.file);
}

bool attr_rescan_due(const struct timeval *last)
{
    return plugin_age_ms(last) >= ATTR_RESCAN_MS;
}

std::string attr_read_text(const std::string &path)
{
    ATTR_FILE file;
    file.path = path;
    std::string text;
    if (attr_load(&file, 0)) {
        file.text[strcspn(file.text, "\n")] = '\0';
        text = plugin_trim(file.text);
    }
    // The local record has no destructor to close its descriptor.
    attr_close(&file);
    return text;
}

// A directory that cannot be opened gives an empty list, and names come in readdir order, so
// callers sort.
static std::vector<std::string> list_dir(const std::string &dir)
{
    std::vector<std::string> names;
    DIR *d = opendir(sysroot_path(dir.c_str()).c_str());
    if (d == nullptr)
        return names;
    while (struct dirent *e = readdir(d))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
            names.push_back(e->d_name);
    closedir(d);
    return names;
}

std::vector<int> attr_numbered(const std::string &dir, const char *prefix)
{
    std::vector<int> numbers;
    size_t plen = strlen(prefix);
    for (const std::string &name : list_dir(dir)) {
        // At most six digits may follow the prefix, which keeps atoi within int.
        if (name.compare(0, plen, prefix) != 0 || name.size() == plen || name.size() - plen > 6)
            continue;
        if (name.find_first_not_of("0123456789", plen) != std::string::npos)
            continue;
        numbers.push_back(atoi(name.c_str() + plen));
    }
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

std::vector<std::string> attr_entries(const std::string &dir)
{
    std::vector<std::string> names = list_dir(dir);
    // Sorted as text, so "hwmon10" comes before "hwmon2", unlike in attr_numbered.
    std::sort(names.begin(), names.end());
    return names;
}

std::string attr_real_path(const std::string &path)
{
    char real[PATH_MAX];
    if (realpath(sysroot_path(path.c_str()).c_str(), real) == nullptr)
        return path;
    std::string root = sysroot_get();
    if (!root.empty()) {
        char rroot[PATH_MAX];
        // The root is resolved too, because the resolved path can only start with it once its own
        // symbolic links are followed.
        if (realpath(root.c_str(), rroot) != nullptr)
            root = rroot;
    }
    std::string r = real;
    if (!root.empty() && r.compare(0, root.size(), root) == 0)
        r.erase(0, root.size());
    return r;
}
