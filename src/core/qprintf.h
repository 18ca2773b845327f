// Bounded formatting of short strings into fixed buffers: %s, %d, %u and %x only,
// never allocates, always terminates.
#pragma once
#include <cstddef>

/// Returns the number of characters stored before the NUL (size - 1 when cut).
int qprintf(char *str, size_t size, const char *format, ...);
