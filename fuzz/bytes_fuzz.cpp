// Differential: the word-at-a-time compare and copy of core/bytes against the plain loops.
// The input is split in two halves of the same length; every length up to it is compared
// (prefixes of both halves) and copied into a buffer whose guard bytes must stay as they were.
// Each half is copied into an allocation of its exact size, so ASan sees any read beyond it.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/bytes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    size_t n = size / 2;
    std::vector<char> a(data, data + n), b(data + n, data + 2 * n);
    for (size_t len = 0; len <= n; len++) {
        // the span at the end of each buffer: one byte more read would leave the allocation
        const char *pa = a.data() + (n - len), *pb = b.data() + (n - len);
        if (bytes_same(pa, pb, len) != bytes_same_ref(pa, pb, len))
            __builtin_trap();
        if (bytes_same(pa, pa, len) != true)
            __builtin_trap();
        std::vector<char> fast(len + 2, '\x5a'), ref(len + 2, '\x5a');
        bytes_copy(fast.data() + 1, pa, len);
        bytes_copy_ref(ref.data() + 1, pa, len);
        if (fast != ref)
            __builtin_trap();
    }
    return 0;
}
