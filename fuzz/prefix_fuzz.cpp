// Differential: the unrolled prefix match of core/prefix against strncmp, for the words the
// /proc/stat reader tests, on the input as a terminated line (and each of its suffixes). The
// line sits in an allocation of its exact size, so ASan sees a read past the terminator.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/prefix.h"

namespace {

void check(const char *line)
{
    if (prefix_is(line, "cpu") != prefix_is_ref(line, "cpu") ||
        prefix_is(line, "page ") != prefix_is_ref(line, "page ") ||
        prefix_is(line, "swap ") != prefix_is_ref(line, "swap ") ||
        prefix_is(line, "intr ") != prefix_is_ref(line, "intr ") ||
        prefix_is(line, "disk_io:") != prefix_is_ref(line, "disk_io:") || prefix_is(line, "") != true)
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<char> line(data, data + size);
    line.push_back('\0');
    for (size_t from = 0; from <= size; from++)
        check(line.data() + from);
    return 0;
}
