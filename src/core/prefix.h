// Whether a line begins with a fixed word, the comparison unrolled over the word's length
// known at compile time: every line of a kernel file is tested against a few words.
// prefix_is_ref is strncmp, which it must equal (the differential fuzz target checks it).
#pragma once
#include <cstddef>

/// strncmp(line, word, strlen(word)) == 0 for a literal word; line is terminated.
template <size_t N>
inline bool prefix_is(const char *line, const char (&word)[N])
{
    // stops at the first difference, so it never reads past the line's terminator
    for (size_t i = 0; i + 1 < N; i++)
        if (line[i] != word[i])
            return false;
    return true;
}

bool prefix_is_ref(const char *line, const char *word);
