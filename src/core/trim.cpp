/*
 * Narrows the span one byte at a time; an all-blank span gives length 0 and a start at its end.
 */
#include "core/trim.h"

const char *trim_span_ref(const char *text, size_t n, size_t *length)
{
    size_t start = 0;
    while (start < n && trim_space(text[start]))
        start++;
    size_t end = n;
    while (end > start && trim_space(text[end - 1]))
        end--;
    *length = end - start;
    return text + start;
}
