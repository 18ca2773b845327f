/*
 * Reads four reception values from the first tuner and keeps them as text in a hash, from which
 * dvb() answers by key. The device is opened only when the table is older than a second and closed
 * again at once, so it is not held between readings. dvb_store() does the scaling and formatting
 * apart from the device access.
 */
#include "plugins/plugin_dvb.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/dvb/frontend.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "core/debug.h"
#include "core/sysroot.h"
#include "expr/evaluator.h"
#include "hash/hash.h"
#include "plugins/helpers.h"

static HASH DVB;
static const char *const frontend = "/dev/dvb/adapter0/frontend0";

// A request that fails is logged and reads as 0.
template <typename T>
static T read_value(int fd, unsigned long request, const char *name)
{
    T value = 0;
    if (ioctl(fd, request, &value) < 0) {
        message(0, "ioctl(%s) failed: %s", name, strerror(errno));
        // Drops anything the request may have written before it failed.
        value = 0;
    }
    return value;
}

static int read_dvb()
{
    if (!plugin_fresh(&DVB, 1000)) {
        int fd = open(sysroot_path(frontend).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            message(0, "open(%s) failed: %s", frontend, strerror(errno));
            return -1;
        }
        // The type must match what the request writes through the pointer: 16 bits for strength
        // and ratio, 32 bits for the two counters.
        uint16_t strength = read_value<uint16_t>(fd, FE_READ_SIGNAL_STRENGTH, "FE_READ_SIGNAL_STRENGTH");
        uint16_t snr = read_value<uint16_t>(fd, FE_READ_SNR, "FE_READ_SNR");
        uint32_t ber = read_value<uint32_t>(fd, FE_READ_BER, "FE_READ_BER");
        uint32_t blocks = read_value<uint32_t>(fd, FE_READ_UNCORRECTED_BLOCKS, "FE_READ_UNCORRECTED_BLOCKS");
        close(fd);
        dvb_store(strength, snr, ber, blocks);
    }
    return 0;
}

static void my_dvb(RESULT *result, RESULT *arg1)
{
    plugin_answer(result, read_dvb, &DVB, arg1);
}

void dvb_store(uint16_t strength, uint16_t snr, uint32_t ber, uint32_t uncorrected)
{
    char value[16];
    // Scales the full 16-bit range to 0..1: 65535 gives "1.000000" and 32768 gives "0.500008".
    // Both fit the 16 bytes.
    snprintf(value, sizeof(value), "%f", strength / 65535.0);
    hash_put(&DVB, "signal_strength", value);
    snprintf(value, sizeof(value), "%f", snr / 65535.0);
    hash_put(&DVB, "snr", value);
    snprintf(value, sizeof(value), "%lu", (unsigned long)ber);
    hash_put(&DVB, "ber", value);
    // A 32-bit count has at most 10 digits, so it fits as well.
    snprintf(value, sizeof(value), "%lu", (unsigned long)uncorrected);
    hash_put(&DVB, "uncorrected_blocks", value);
}

int plugin_init_dvb()
{
    hash_create(&DVB);
    return AddFunction("dvb", my_dvb);
}

void plugin_exit_dvb()
{
    hash_destroy(&DVB);
}
