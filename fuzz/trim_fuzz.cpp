// Differential: the eight-at-a-time trim of core/trim against the plain loop, on the input
// and on every suffix of it. The text is copied into an allocation of its exact size, so
// ASan sees any read beyond the span.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/trim.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<char> text(data, data + size);
    for (size_t from = 0; from <= size; from++) {
        const char *p = text.data() + from;
        size_t n = size - from, fast_len = 0, ref_len = 0;
        const char *fast = trim_span(p, n, &fast_len);
        const char *ref = trim_span_ref(p, n, &ref_len);
        if (fast != ref || fast_len != ref_len)
            __builtin_trap();
    }
    return 0;
}
