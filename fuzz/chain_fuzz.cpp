// Differential: a sample table whose lookups follow the remembered order (hash/chain) and whose
// patterns keep their matches against the same table searched and matched in full on every
// lookup (its chains and matches forgotten before each one).
// The input is a program: each byte pair picks an operation and one of a few keys that differ
// in case and length, so stores, reads, new keys, re-sorts and case twins interleave; every
// read must give the same answer from both tables.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/time.h>

#include "core/debug.h"
#include "hash/chain.h"
#include "hash/hash.h"

namespace {

const char *const keys[] = {"cpu.user", "cpu.nice", "CPU.user", "cpu", "cpu0.user", "cpu.use",
                            "intr.0", "intr.10", "swap.in", "", "Cpu.User", "page.out"};
const int nkeys = (int)(sizeof(keys) / sizeof(keys[0]));
const char *const patterns[] = {"cpu", "^cpu\\.", "USER$", "intr\\.1", ".", "^$", "[", "swap|page"};
const int npatterns = (int)(sizeof(patterns) / sizeof(patterns[0]));

bool same_text(const char *a, const char *b)
{
    return (a == nullptr && b == nullptr) || (a != nullptr && b != nullptr && strcmp(a, b) == 0);
}

bool same_number(double a, double b)
{
    return a == b || (a != a && b != b);
}

void quiet(int, const char *)
{
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // the bad pattern is reported on every use
    message_hook(quiet);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    HASH fast, ref;
    hash_create(&fast);
    hash_create(&ref);
    struct timeval stamp = {1000, 0};
    char value[24];
    for (size_t i = 0; i + 1 < size; i += 2) {
        const char *key = keys[data[i + 1] % nkeys];
        size_t klen = strlen(key);
        int op = data[i] % 7;
        // values differ per step, so a store into the wrong item shows in a later read
        int vlen = snprintf(value, sizeof(value), "%u", (unsigned)(i * 7 + data[i]));
        chain_forget(&ref);
        switch (op) {
        case 0:
            hash_put_n(&fast, key, klen, value, (size_t)vlen, &stamp);
            hash_put_n(&ref, key, klen, value, (size_t)vlen, &stamp);
            break;
        case 1:
            hash_put_delta_n(&fast, key, klen, value, (size_t)vlen, &stamp);
            hash_put_delta_n(&ref, key, klen, value, (size_t)vlen, &stamp);
            break;
        case 2:
            stamp.tv_usec += 250000;
            if (stamp.tv_usec >= 1000000) {
                stamp.tv_sec++;
                stamp.tv_usec -= 1000000;
            }
            break;
        case 3:
            if (!same_text(hash_get(&fast, key, nullptr), hash_get(&ref, key, nullptr)))
                __builtin_trap();
            break;
        case 4:
            if (!same_number(hash_get_delta(&fast, key, nullptr, 500), hash_get_delta(&ref, key, nullptr, 500)))
                __builtin_trap();
            break;
        case 5: {
            const char *pattern = patterns[data[i + 1] % npatterns];
            int delay = data[i + 1] & 0x80 ? 500 : 0;
            if (!same_number(hash_get_regex(&fast, pattern, nullptr, delay), hash_get_regex(&ref, pattern, nullptr, delay)))
                __builtin_trap();
            break;
        }
        default:
            if ((hash_age(&fast, key) < 0) != (hash_age(&ref, key) < 0))
                __builtin_trap();
            break;
        }
    }
    hash_destroy(&fast);
    hash_destroy(&ref);
    return 0;
}
