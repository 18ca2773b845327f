/*
 * Serves two expression functions from the ISDN status device. The text path reopens the device,
 * reads its lines and files each word under "name[index]"; the counter path asks the driver
 * through one descriptor that stays open, and stores raw byte counters per channel plus two sums.
 * Both paths refill their hash table only when it is no longer fresh, so evaluations close
 * together share one read. plugin_init_isdn creates the tables before it registers the functions
 * that use them.
 */
#include "plugins/plugin_isdn.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "core/debug.h"
#include "core/qprintf.h"
#include "core/sysroot.h"
#include "expr/evaluator.h"
#include "hash/hash.h"
#include "plugins/helpers.h"

// The ISDN subsystem's header is gone from current systems; its request stays.
#ifndef IIOCGETCPS
#define IIOCGETCPS 0x4915  // _IO('I', 21)
#endif

static HASH ISDN_INFO;
static HASH ISDN_CPS;
static int cps_fd = -2;  // -2 not yet opened, -1 failed for good

// Cuts the line in place: "usage: 0 3" gives usage[0] = 0 and usage[1] = 3. A line without a colon
// is reported and skipped.
static void parse_status_line(char *line)
{
    char *colon = strchr(line, ':');
    if (colon == nullptr) {
        message(0, "Huh? no colon found in <%s>", line);
        return;
    }
    *colon = '\0';
    const char *name = line;
    char *p = colon + 1;
    for (int i = 0;; i++) {
        p += strspn(p, " \t\n");
        if (*p == '\0')
            break;
        size_t len = strcspn(p, " \t\n");
        char end = p[len];
        p[len] = '\0';
        char key[16];
        qprintf(key, sizeof(key), "%s[%d]", name, i);
        hash_put(&ISDN_INFO, key, p);
        // The separator goes back so that the next strspn starts from the unbroken rest; after the
        // last word it is the terminator, which ends the loop.
        p[len] = end;
        p += len;
    }
}

static int parse_isdninfo()
{
    if (plugin_fresh(&ISDN_INFO, 10))
        return 0;
    int fd = open(sysroot_path("/dev/isdninfo").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        message(0, "open(/dev/isdninfo) failed: %s", strerror(errno));
        return -1;
    }
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0) {
        message(0, "fcntl(/dev/isdninfo, F_GETFL) failed: %s", strerror(errno));
        close(fd);
        return -1;
    }
    // the device would wait for the next status change: read what is there now
    if (fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
        message(0, "fcntl(/dev/isdninfo, F_SETFL, O_NONBLOCK) failed: %s", strerror(errno));
        close(fd);
        return -1;
    }
    // Once this succeeds the stream owns the descriptor and fclose closes both; until then each
    // error path closes it.
    FILE *stream = fdopen(fd, "r");
    if (stream == nullptr) {
        message(0, "fdopen(/dev/isdninfo) failed: %s", strerror(errno));
        close(fd);
        return -1;
    }
    char line[4096];
    while (plugin_read_piece(stream, line, sizeof(line)))
        parse_status_line(line);
    fclose(stream);
    return 0;
}

static void hash_put_cps(const char *key, unsigned long long counter)
{
    char value[24];  // room for any 64-bit counter
    snprintf(value, sizeof(value), "%llu", counter);
    hash_put_delta(&ISDN_CPS, key, value);
}

static int get_cps()
{
    if (plugin_fresh(&ISDN_CPS, 10))
        return 0;
    // An earlier failure is final; without this check the ioctl would run on descriptor -1.
    if (cps_fd == -1)
        return -1;
    if (cps_fd == -2) {
        cps_fd = open(sysroot_path("/dev/isdninfo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (cps_fd < 0) {
            message(0, "open(/dev/isdninfo) failed: %s", strerror(errno));
            cps_fd = -1;
            return -1;
        }
    }
    ISDN_CPS_PAIR counters[ISDN_MAX_CHANNELS];
    // Entries that the driver leaves alone count as 0 instead of stack garbage.
    memset(counters, 0, sizeof(counters));
    if (ioctl(cps_fd, IIOCGETCPS, counters) < 0) {
        message(0, "ioctl(IIOCGETCPS) failed: %s", strerror(errno));
        close(cps_fd);
        cps_fd = -1;
        return -1;
    }
    isdn_store_cps(counters);
    return 0;
}

static void my_isdn_info(RESULT *result, RESULT *arg1, RESULT *arg2)
{
    const char *value = nullptr;
    if (parse_isdninfo() == 0) {
        const char *name = R2S(arg1);
        char key[16];
        qprintf(key, sizeof(key), "%s[%d]", name ? name : "", plugin_trunc(R2N(arg2)));
        value = hash_get(&ISDN_INFO, key, nullptr);
    }
    // A failed read, an unknown name and an index past the last word give the empty string.
    SetResult(&result, R_STRING, value ? value : "");
}

static void my_isdn_cps(RESULT *result, RESULT *arg1, RESULT *arg2)
{
    if (get_cps() != 0) {
        SetResult(&result, R_STRING, "");
        return;
    }
    const char *key = R2S(arg1);
    // The table holds counters; the rate comes out here, over the delay in the second argument.
    double value = hash_get_delta(&ISDN_CPS, key ? key : "", nullptr, plugin_trunc(R2N(arg2)));
    SetResult(&result, R_NUMBER, &value);
}

void isdn_store_cps(const ISDN_CPS_PAIR counters[ISDN_MAX_CHANNELS])
{
    // Wider than the fields where long has 32 bits, so that the sums of 64 channels do not wrap
    // there.
    unsigned long long in = 0, out = 0;
    char key[16];
    for (int i = 0; i < ISDN_MAX_CHANNELS; i++) {
        in += counters[i].in;
        out += counters[i].out;
        qprintf(key, sizeof(key), "i%d", i);
        hash_put_cps(key, counters[i].in);
        qprintf(key, sizeof(key), "o%d", i);
        hash_put_cps(key, counters[i].out);
    }
    hash_put_cps("i", in);
    hash_put_cps("o", out);
}

int plugin_init_isdn()
{
    hash_create(&ISDN_INFO);
    hash_create(&ISDN_CPS);
    int rc = AddFunction("isdn::info", my_isdn_info);
    rc |= AddFunction("isdn::cps", my_isdn_cps);
    return rc;
}

void plugin_exit_isdn()
{
    plugin_fd_close(&cps_fd);
    hash_destroy(&ISDN_INFO);
    hash_destroy(&ISDN_CPS);
}
