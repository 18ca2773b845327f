/*
 * Answers wifi:: queries through the Linux wireless extensions ioctls. A handler calls begin to
 * get the socket and interface name, then a getter that, for everything but the protocol, first
 * checks the age of the stored value. When a new one is needed, the getter probes the interface,
 * sends its request and lets a wireless_store_ function write the text into the Wireless table.
 * save_result then reads the answer back from that table. The socket and the table are shared by
 * all handlers, so plugin_init_wireless has to run before them.
 */
#include "plugins/plugin_wireless.h"

#include <cstdio>
#include <cstring>
#include <linux/wireless.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/debug.h"
#include "expr/evaluator.h"
#include "hash/hash.h"
#include "plugins/helpers.h"

#define KEY_LEVEL "level"
#define KEY_NOISE "noise"
#define KEY_QUALITY "quality"
#define KEY_PROTO "proto"
#define KEY_FREQUENCY "frequency"
#define KEY_BIT_RATE "bit_rate"
#define KEY_ESSID "essid"
#define KEY_OP_MODE "op_mode"
#define KEY_SENS "sens"
#define KEY_SEC_MODE "sec_mode"

// The kernel may answer with a larger range record than ours; it gets room for two.
#define RANGE_BUFFER (2 * sizeof(struct iw_range))

static int sock = -2;  // -2 not yet opened, -3 opening failed for good
// Holds finished texts, keyed by interface and value name together, so several interfaces can be
// queried side by side.
static HASH Wireless;

// Indexed by the kernel's mode number; the last entry stands for modes outside 0 to 6.
static const char *const operation_mode[8] = {"Auto", "Ad-Hoc", "Managed", "Master",
                                              "Repeater", "Secondary", "Monitor", "n/a"};

// The key must be built just as in served and save_result, or a stored value would not be found
// again.
static void store(const char *ifname, const char *what, const char *value)
{
    char key[PLUGIN_KEY_MAX + 1];
    plugin_key(key, ifname, what);
    hash_put(&Wireless, key, value);
}

static int check_socket()
{
    if (sock == -3)
        return -1;
    // The datagram socket is only a handle for the ioctls; nothing is sent over it. SOCK_CLOEXEC
    // keeps it from leaking into programs started with exec.
    if (sock == -2)
        sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0) {
        message(0, "Error opening socket for reading wireless stats");
        // Later calls return at the first test, so the message appears once until
        // plugin_exit_wireless resets the state.
        sock = -3;
        return -1;
    }
    return 0;
}

static int do_ioctl(int fd, const char *ifname, unsigned long request, struct iwreq *req)
{
    // interface names are at most 15 characters; a longer one is cut, never overflows
    memset(req->ifr_name, 0, sizeof(req->ifr_name));
    // The last byte stays zero from the memset, so the name is terminated even when strncpy fills
    // the rest.
    strncpy(req->ifr_name, ifname, sizeof(req->ifr_name) - 1);
    return ioctl(fd, request, req);
}

// The caller passes its own __LINE__, which tells the failing requests apart in the log. The fixed
// -1 lets a getter log and return in one statement.
static int ioctl_failed(int line)
{
    message(0, "IOCTL call to wireless extensions in line %d returned error", line);
    return -1;
}

// Tests whether the interface answers wireless requests and stores its protocol name on the way.
// preq may be null when the caller only wants that. Otherwise the request comes back with its
// union holding the protocol name, so a caller must set the members its next request sends.
static int get_ifname(struct iwreq *preq, const char *ifname)
{
    if (sock < 0)
        return -1;
    struct iwreq own;
    struct iwreq *req = preq ? preq : &own;
    memset(req, 0, sizeof(*req));
    if (do_ioctl(sock, ifname, SIOCGIWNAME, req) < 0) {
        message(2, "plugin_wireless: %s isn't a wirelesss interface !", ifname);
        return -1;
    }
    // One byte longer than the kernel's field, so a name that fills the field completely still
    // gets a terminator.
    char name[sizeof(req->u.name) + 1];
    memcpy(name, req->u.name, sizeof(req->u.name));
    name[sizeof(req->u.name)] = '\0';
    store(ifname, KEY_PROTO, name);
    return 0;
}

// A value stored 1 to 100 ms ago is served without asking the kernel again.
static bool served(const char *ifname, const char *what)
{
    char key[PLUGIN_KEY_MAX + 1];
    plugin_key(key, ifname, what);
    int age = hash_age(&Wireless, key);
    return age >= 1 && age <= 100;
}

// Fills range only on success; on -1 it is untouched, and the callers must supply their own
// fallback.
static int get_range_info(int fd, const char *ifname, struct iw_range *range)
{
    if (fd < 0)
        return -1;
    char buffer[RANGE_BUFFER];
    memset(buffer, 0, sizeof(buffer));
    struct iwreq req;
    memset(&req, 0, sizeof(req));
    req.u.data.pointer = buffer;
    req.u.data.length = sizeof(buffer);
    req.u.data.flags = 0;
    if (do_ioctl(fd, ifname, SIOCGIWRANGE, &req) < 0)
        return -1;
    // Copies only as much as our record holds; anything a newer kernel added behind it is dropped.
    memcpy(range, buffer, sizeof(*range));
    return 0;
}

// The store happens inside get_ifname. There is no age check here, so each call asks the kernel.
static int get_protocol(const char *ifname)
{
    return get_ifname(nullptr, ifname);
}

// The pattern of most getters: 0 at once for a fresh value, -1 if the interface fails the probe or
// the request, and otherwise a new text in the table and 0.
static int get_frequency(const char *ifname)
{
    if (served(ifname, KEY_FREQUENCY))
        return 0;
    struct iwreq req;
    if (get_ifname(&req, ifname) != 0)
        return -1;
    if (do_ioctl(sock, ifname, SIOCGIWFREQ, &req) < 0)
        return ioctl_failed(__LINE__);
    wireless_store_frequency(ifname, &req.u.freq);
    return 0;
}

static int get_bitrate(const char *ifname)
{
    if (served(ifname, KEY_BIT_RATE))
        return 0;
    struct iwreq req;
    if (get_ifname(&req, ifname) != 0)
        return -1;
    if (do_ioctl(sock, ifname, SIOCGIWRATE, &req) < 0)
        return ioctl_failed(__LINE__);
    wireless_store_bitrate(ifname, &req.u.bitrate);
    return 0;
}

static int get_essid(const char *ifname)
{
    if (served(ifname, KEY_ESSID))
        return 0;
    struct iwreq req;
    if (get_ifname(&req, ifname) != 0)
        return -1;
    // One byte more than the longest ESSID and zeroed, so the text is terminated even when the
    // name uses all 32 bytes.
    char essid[IW_ESSID_MAX_SIZE + 1];
    memset(essid, 0, sizeof(essid));
    req.u.essid.pointer = essid;
    req.u.essid.length = sizeof(essid);
    req.u.essid.flags = 0;
    if (do_ioctl(sock, ifname, SIOCGIWESSID, &req) < 0)
        return ioctl_failed(__LINE__);
    wireless_store_essid(ifname, essid);
    return 0;
}

static int get_op_mode(const char *ifname)
{
    if (served(ifname, KEY_OP_MODE))
        return 0;
    struct iwreq req;
    if (get_ifname(&req, ifname) != 0)
        return -1;
    if (do_ioctl(sock, ifname, SIOCGIWMODE, &req) < 0)
        return ioctl_failed(__LINE__);
    wireless_store_mode(ifname, req.u.mode);
    return 0;
}

static int get_sec_mode(const char *ifname)
{
    if (served(ifname, KEY_SEC_MODE))
        return 0;
    struct iwreq req;
    if (get_ifname(&req, ifname) != 0)
        return -1;
    // The kernel wants room for the key itself, but only the flags of the answer are used; the
    // buffer ends with this call.
    char key[IW_ENCODING_TOKEN_MAX + 1];
    memset(key, 0, sizeof(key));
    req.u.encoding.pointer = key;
    req.u.encoding.length = IW_ENCODING_TOKEN_MAX;
    req.u.encoding.flags = 0;
    // A refusal gives -1 without a log line, unlike the other getters.
    if (do_ioctl(sock, ifname, SIOCGIWENCODE, &req) < 0)
        return -1;
    wireless_store_encode(ifname, req.u.encoding.flags);
    return 0;
}

static int get_sens(const char *ifname)
{
    if (served(ifname, KEY_SENS))
        return 0;
    struct iwreq req;
    if (get_ifname(&req, ifname) != 0)
        return -1;
    // without an answer there is no sensitivity to show, only what SIOCGIWNAME left behind
    if (do_ioctl(sock, ifname, SIOCGIWSENS, &req) < 0)
        return ioctl_failed(__LINE__);
    int sens = req.u.sens.value;
    struct iw_range range;
    // The range only adds the scale. Without it the bare number is stored and the call still
    // succeeds.
    bool have_range = get_range_info(sock, ifname, &range) == 0;
    wireless_store_sens(ifname, sens, have_range ? &range : nullptr);
    return 0;
}

// One request refreshes level, noise and quality together; what only names the entry whose age is
// checked. Asking for the level and, 20 ms later, for the noise therefore costs a single round of
// ioctls.
static int get_stats(const char *ifname, const char *what)
{
    if (served(ifname, what))
        return 0;
    struct iwreq req;
    if (get_ifname(&req, ifname) != 0)
        return -1;
    struct iw_statistics stats;
    memset(&stats, 0, sizeof(stats));
    req.u.data.pointer = &stats;
    // the kernel refuses (E2BIG) a buffer shorter than the record it returns
    req.u.data.length = sizeof(stats);
    req.u.data.flags = 1;  // clear the updated flags
    if (do_ioctl(sock, ifname, SIOCGIWSTATS, &req) < 0)
        return ioctl_failed(__LINE__);
    struct iw_range range;
    // Without a range every maximum counts as 0, so any level above 0 takes the dBm form in
    // wireless_store_stats.
    if (get_range_info(sock, ifname, &range) != 0)
        memset(&range, 0, sizeof(range));
    wireless_store_stats(ifname, &stats, &range);
    return 0;
}

// A non-zero rc gives the empty string even if the table still holds an older value. A key without
// an entry also reads as empty.
static void save_result(RESULT *result, const char *ifname, const char *what, int rc)
{
    const char *value = nullptr;
    if (rc == 0) {
        char key[PLUGIN_KEY_MAX + 1];
        plugin_key(key, ifname, what);
        value = hash_get(&Wireless, key, nullptr);
    }
    SetResult(&result, R_STRING, value ? value : "");
}

// Without a socket the call has no value this time (and the failure was logged once).
static const char *begin(RESULT *arg)
{
    if (check_socket() != 0)
        return nullptr;
    const char *ifname = R2S(arg);
    return ifname ? ifname : "";
}

static void wireless_level(RESULT *result, RESULT *arg1)
{
    // The getter is an argument of save_result, so it has finished and filled the table before
    // save_result looks there. The other handlers rely on this too. When begin returns null, the
    // result is not touched.
    if (const char *ifname = begin(arg1))
        save_result(result, ifname, KEY_LEVEL, get_stats(ifname, KEY_LEVEL));
}

static void wireless_noise(RESULT *result, RESULT *arg1)
{
    if (const char *ifname = begin(arg1))
        save_result(result, ifname, KEY_NOISE, get_stats(ifname, KEY_NOISE));
}

static void wireless_quality(RESULT *result, RESULT *arg1)
{
    if (const char *ifname = begin(arg1))
        save_result(result, ifname, KEY_QUALITY, get_stats(ifname, KEY_QUALITY));
}

static void wireless_protocol(RESULT *result, RESULT *arg1)
{
    if (const char *ifname = begin(arg1))
        save_result(result, ifname, KEY_PROTO, get_protocol(ifname));
}

static void wireless_frequency(RESULT *result, RESULT *arg1)
{
    if (const char *ifname = begin(arg1))
        save_result(result, ifname, KEY_FREQUENCY, get_frequency(ifname));
}

static void wireless_bitrate(RESULT *result, RESULT *arg1)
{
    if (const char *ifname = begin(arg1))
        save_result(result, ifname, KEY_BIT_RATE, get_bitrate(ifname));
}

static void wireless_essid(RESULT *result, RESULT *arg1)
{
    if (const char *ifname = begin(arg1))
        save_result(result, ifname, KEY_ESSID, get_essid(ifname));
}

static void wireless_op_mode(RESULT *result, RESULT *arg1)
{
    if (const char *ifname = begin(arg1))
        save_result(result, ifname, KEY_OP_MODE, get_op_mode(ifname));
}

static void wireless_sensitivity(RESULT *result, RESULT *arg1)
{
    if (const char *ifname = begin(arg1))
        save_result(result, ifname, KEY_SENS, get_sens(ifname));
}

static void wireless_sec_mode(RESULT *result, RESULT *arg1)
{
    if (const char *ifname = begin(arg1))
        save_result(result, ifname, KEY_SEC_MODE, get_sec_mode(ifname));
}

// The kernel sends a mantissa and a power of ten. At most one of the two loops runs: m 2437 with e
// 6 is multiplied up to 2437000000 and stored as "2.437e+09", while a negative e divides.
void wireless_store_frequency(const char *ifname, const struct iw_freq *freq)
{
    double value = (double)freq->m;
    for (int i = 0; i < freq->e; i++)
        value *= 10;
    for (int i = 0; i > freq->e; i--)
        value /= 10;
    char text[64];
    snprintf(text, sizeof(text), "%g", value);
    store(ifname, KEY_FREQUENCY, text);
}

void wireless_store_bitrate(const char *ifname, const struct iw_param *rate)
{
    char text[64];
    // %g keeps six significant digits, so 54000000 is stored as "5.4e+07".
    snprintf(text, sizeof(text), "%g", (double)rate->value);
    store(ifname, KEY_BIT_RATE, text);
}

void wireless_store_essid(const char *ifname, const char *essid)
{
    char text[IW_ESSID_MAX_SIZE + 1];
    // Cuts longer input at IW_ESSID_MAX_SIZE characters.
    snprintf(text, sizeof(text), "%s", essid);
    store(ifname, KEY_ESSID, text);
}

void wireless_store_mode(const char *ifname, unsigned int mode)
{
    // mode is unsigned, so this one comparison keeps the index within the eight names.
    store(ifname, KEY_OP_MODE, operation_mode[mode > 6 ? 7 : mode]);
}

void wireless_store_encode(const char *ifname, unsigned int flags)
{
    // Tested first, so restricted wins when both flags are set.
    if (flags & IW_ENCODE_RESTRICTED)
        store(ifname, KEY_SEC_MODE, "restricted");
    else if (flags & IW_ENCODE_OPEN)
        store(ifname, KEY_SEC_MODE, "open");
}

// The text has three forms: with no range -80 is stored as "-80", with a range as "-80 dBm", and a
// sensitivity of 3 with a range maximum of 10 as "3/10".
void wireless_store_sens(const char *ifname, int sens, const struct iw_range *range)
{
    char text[64];
    if (range == nullptr)
        snprintf(text, sizeof(text), "%d", sens);
    else if (sens < 0)
        snprintf(text, sizeof(text), "%d dBm", sens);
    else
        snprintf(text, sizeof(text), "%d/%d", sens, range->sensitivity);
    store(ifname, KEY_SENS, text);
}

void wireless_store_stats(const char *ifname, const struct iw_statistics *stats, const struct iw_range *range)
{
    char text[1024];
    const struct iw_quality *qual = &stats->qual;
    const struct iw_quality *max = &range->max_qual;
    // The level alone chooses the form for both level and noise. With a maximum of 100, a level of
    // 200 becomes -56 and a noise of 161 becomes -95; a level of 60 is stored as "60/100".
    if (qual->level > max->level) {
        // beyond the maximum the driver reports dBm, as a byte below 256
        snprintf(text, sizeof(text), "%d", qual->level - 256);
        store(ifname, KEY_LEVEL, text);
        snprintf(text, sizeof(text), "%d", qual->noise - 256);
        store(ifname, KEY_NOISE, text);
    } else {
        snprintf(text, sizeof(text), "%d/%d", qual->level, max->level);
        store(ifname, KEY_LEVEL, text);
        snprintf(text, sizeof(text), "%d/%d", qual->noise, max->noise);
        store(ifname, KEY_NOISE, text);
    }
    // Quality is a share of its maximum in either case.
    snprintf(text, sizeof(text), "%d/%d", qual->qual, max->qual);
    store(ifname, KEY_QUALITY, text);
}

int plugin_init_wireless()
{
    // The table must exist before the first handler can run, so it is created ahead of the
    // registrations.
    hash_create(&Wireless);
    int rc = AddFunction("wifi::level", wireless_level);
    rc |= AddFunction("wifi::noise", wireless_noise);
    rc |= AddFunction("wifi::quality", wireless_quality);
    rc |= AddFunction("wifi::protocol", wireless_protocol);
    rc |= AddFunction("wifi::frequency", wireless_frequency);
    rc |= AddFunction("wifi::bitrate", wireless_bitrate);
    rc |= AddFunction("wifi::essid", wireless_essid);
    rc |= AddFunction("wifi::op_mode", wireless_op_mode);
    rc |= AddFunction("wifi::sensitivity", wireless_sensitivity);
    rc |= AddFunction("wifi::sec_mode", wireless_sec_mode);
    return rc;
}

void plugin_exit_wireless()
{
    // Negative values are markers, not descriptors, and must not reach close.
    if (sock >= 0)
        close(sock);
    // Also clears the -3 of a failed opening, so a later init may try again.
    sock = -2;
    hash_destroy(&Wireless);
}
