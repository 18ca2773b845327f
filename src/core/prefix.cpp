/*
 * Bounds strncmp by the word's length, so whatever follows the prefix is ignored.
 */
#include "core/prefix.h"

#include <cstring>

bool prefix_is_ref(const char *line, const char *word)
{
    return strncmp(line, word, strlen(word)) == 0;
}
