/*
 * Polls the byte counters of eight PPP units and answers with their rates. A call on a stale table
 * opens the socket if needed, has read_units query the units and store them through ppp_store,
 * then takes the delta from the hash table. Within 10 ms the stored values serve again.
 */
#include "plugins/plugin_ppp.h"

#include <cerrno>
#include <cstring>
#include <net/if_ppp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/debug.h"
#include "core/qprintf.h"
#include "expr/evaluator.h"
#include "hash/hash.h"
#include "plugins/helpers.h"

#define PPP_UNITS 8

static HASH PPP;
static int sock = -2;  // -2 not yet opened

static void read_units()
{
    for (int unit = 0; unit < PPP_UNITS; unit++) {
        struct ifpppstatsreq req;
        memset(&req, 0, sizeof(req));
        // The statistics are written through this pointer, so it must aim at the request's own
        // record before the ioctl.
        req.stats_ptr = (caddr_t)&req.stats;
        qprintf(req.ifr__name, sizeof(req.ifr__name), "ppp%d", unit);
        // a unit that is not up reads as zero, without a word
        bool ok = ioctl(sock, SIOCGPPPSTATS, &req) == 0;
        ppp_store(unit, ok ? &req.stats : nullptr);
    }
}

static void my_ppp(RESULT *result, RESULT *arg1, RESULT *arg2)
{
    if (!plugin_fresh(&PPP, 10)) {
        if (sock == -2) {
            // The socket only serves as a handle for the ioctl; it is opened at the first need and
            // kept until exit.
            sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            if (sock == -1) {
                message(0, "socket() failed: %s", strerror(errno));
                SetResult(&result, R_STRING, "");
                return;
            }
        }
        read_units();
    }
    const char *key = R2S(arg1);
    double value = hash_get_delta(&PPP, key ? key : "", nullptr, plugin_trunc(R2N(arg2)));
    SetResult(&result, R_NUMBER, &value);
}

void ppp_store(int unit, const struct ppp_stats *stats)
{
    char key[16], value[16];
    // unsigned: a link past 2 GB must not turn negative
    qprintf(key, sizeof(key), "Rx:%d", unit);
    // As a signed int, 3000000000 would print as -1294967296.
    qprintf(value, sizeof(value), "%u", stats ? (unsigned)stats->p.ppp_ibytes : 0u);
    hash_put_delta(&PPP, key, value);
    qprintf(key, sizeof(key), "Tx:%d", unit);
    qprintf(value, sizeof(value), "%u", stats ? (unsigned)stats->p.ppp_obytes : 0u);
    hash_put_delta(&PPP, key, value);
}

int plugin_init_ppp()
{
    hash_create(&PPP);
    return AddFunction("ppp", my_ppp);
}

void plugin_exit_ppp()
{
    if (sock >= 0)
        close(sock);
    // Back to -2, so that a new start opens a socket again.
    sock = -2;
    hash_destroy(&PPP);
}
