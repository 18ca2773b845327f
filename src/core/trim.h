// White space cut off both ends of a span of text, the leading run of spaces skipped eight
// bytes at a time: values in kernel files are aligned with long runs of spaces. trim_span_ref
// is the plain loop it must equal on every input (the differential fuzz target checks it).
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

/// White space as isspace of the C locale.
inline bool trim_space(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

/// The part of the n bytes at text without leading and trailing white space: its start, and
/// its length in *length. Nothing is changed; no byte outside the n is read.
inline const char *trim_span(const char *text, size_t n, size_t *length)
{
    const char *end = text + n;
    while (end - text >= 8) {
        uint64_t word;
        memcpy(&word, text, 8);
        uint64_t other = word ^ 0x2020202020202020ull;
        if (other != 0) {
            // on a little-endian machine the run's end within the eight found at once
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
            text += __builtin_ctzll(other) / 8;
#endif
            break;
        }
        text += 8;
    }
    while (text < end && trim_space(*text))
        text++;
    while (end > text && trim_space(end[-1]))
        end--;
    *length = (size_t)(end - text);
    return text;
}

const char *trim_span_ref(const char *text, size_t n, size_t *length);
