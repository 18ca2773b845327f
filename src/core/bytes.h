// Short byte strings compared and copied a machine word at a time, without a call: the
// keys and values of kernel files are mostly 4 to 16 bytes. The _ref twins are the plain
// loops these must equal on every input (the differential fuzz target checks it).
#pragma once
#include "core/hot.h"
#include <cstddef>
#include <cstdint>
#include <cstring>

/// Two loads of W from each end, overlapping, cover every length from sizeof(W) to twice that.
template <typename W>
inline bool bytes_same_ends(const char *a, const char *b, size_t n)
{
    W a0, b0, a1, b1;
    memcpy(&a0, a, sizeof(W));
    memcpy(&b0, b, sizeof(W));
    memcpy(&a1, a + n - sizeof(W), sizeof(W));
    memcpy(&b1, b + n - sizeof(W), sizeof(W));
    return ((a0 ^ b0) | (a1 ^ b1)) == 0;
}

template <typename W>
inline void bytes_copy_ends(char *to, const char *from, size_t n)
{
    W w0, w1;
    memcpy(&w0, from, sizeof(W));
    memcpy(&w1, from + n - sizeof(W), sizeof(W));
    memcpy(to, &w0, sizeof(W));
    memcpy(to + n - sizeof(W), &w1, sizeof(W));
}

/// True when the n bytes at a and at b are equal; reads exactly those bytes.
HOT inline bool bytes_same(const char *a, const char *b, size_t n)
{
    if (n >= 8 && n <= 16)
        return bytes_same_ends<uint64_t>(a, b, n);
    if (n >= 4 && n < 8)
        return bytes_same_ends<uint32_t>(a, b, n);
    if (n < 4) {
        for (size_t i = 0; i < n; i++)
            if (a[i] != b[i])
                return false;
        return true;
    }
    uint64_t wa, wb;
    for (size_t i = 0; i + 8 <= n; i += 8) {
        memcpy(&wa, a + i, 8);
        memcpy(&wb, b + i, 8);
        if (wa != wb)
            return false;
    }
    memcpy(&wa, a + n - 8, 8);
    memcpy(&wb, b + n - 8, 8);
    return wa == wb;
}

/// Copies n bytes from from to to (which do not overlap); writes exactly those bytes.
inline void bytes_copy(char *to, const char *from, size_t n)
{
    if (n >= 8 && n <= 16) {
        bytes_copy_ends<uint64_t>(to, from, n);
    } else if (n >= 4 && n < 8) {
        bytes_copy_ends<uint32_t>(to, from, n);
    } else if (n < 4) {
        for (size_t i = 0; i < n; i++)
            to[i] = from[i];
    } else {
        memcpy(to, from, n);
    }
}

bool bytes_same_ref(const char *a, const char *b, size_t n);
void bytes_copy_ref(char *to, const char *from, size_t n);
