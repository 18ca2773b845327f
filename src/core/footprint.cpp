#include "core/footprint.h"
#include "core/hot.h"

#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

struct RANGE {
    unsigned long start, end;
    long rss;  // kB
};

// Enough for the daemon's own file and its libraries, four to five mappings each.
const int MAX_RANGES = 64;

// A mapping header: "start-end perms offset dev inode [path]". Droppable are private,
// read-only mappings of a file (inode not 0).
bool droppable_header(const char *line, RANGE *r)
{
    char perms[8];
    unsigned long inode = 0;
    if (sscanf(line, "%lx-%lx %7s %*s %*s %lu", &r->start, &r->end, perms, &inode) != 4)
        return false;
    return inode != 0 && perms[0] == 'r' && perms[1] == '-' && perms[3] == 'p';
}

// Reads a "Key:  N kB" line; false for any other key.
bool field(const char *line, const char *key, long *kb)
{
    size_t n = strlen(key);
    return strncmp(line, key, n) == 0 && sscanf(line + n, "%ld", kb) == 1;
}

}  // namespace

// Marked as code of every pass: its own page is mapped again the moment it has run.
HOT long footprint_release()
{
    FILE *f = fopen("/proc/self/smaps", "re");
    if (f == nullptr)
        return -1;
    RANGE ranges[MAX_RANGES];
    int n = 0;
    RANGE cur = {0, 0, 0};
    bool candidate = false;
    char line[512];
    // the mappings must not change while the kernel lists them: drop them afterwards
    while (fgets(line, sizeof(line), f) != nullptr) {
        long kb;
        if (strchr(line, '\n') == nullptr) {
            // a path longer than the buffer: skip the rest of the line, the mapping stays
            int c;
            while ((c = fgetc(f)) != EOF && c != '\n') {
            }
            candidate = false;
        } else if ((line[0] >= '0' && line[0] <= '9') || (line[0] >= 'a' && line[0] <= 'f')) {
            // the keys of a mapping's lines begin with a capital; its header with its address
            candidate = droppable_header(line, &cur);
        } else if (candidate && field(line, "Rss:", &kb)) {
            cur.rss = kb;
        } else if (candidate && field(line, "Anonymous:", &kb)) {
            // a page written since (relocations made read-only afterwards) exists only
            // here: such a mapping is never dropped
            if (kb == 0 && cur.rss > 0 && n < MAX_RANGES)
                ranges[n++] = cur;
            candidate = false;
        }
    }
    fclose(f);

    long released = 0;
    for (int i = 0; i < n; i++)
        if (madvise((void *)ranges[i].start, ranges[i].end - ranges[i].start, MADV_DONTNEED) == 0)
            released += ranges[i].rss;
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
    return released;
}
