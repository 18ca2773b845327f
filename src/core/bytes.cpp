/*
 * Compares and copies strictly one byte at a time; length zero reads nothing and compares equal.
 */
#include "core/bytes.h"

bool bytes_same_ref(const char *a, const char *b, size_t n)
{
    for (size_t i = 0; i < n; i++)
        if (a[i] != b[i])
            return false;
    return true;
}

void bytes_copy_ref(char *to, const char *from, size_t n)
{
    for (size_t i = 0; i < n; i++)
        to[i] = from[i];
}
