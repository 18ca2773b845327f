// Command lines of the LCDproc client protocol cut into tokens: blanks separate,
// "..." and {...} quote, a backslash escapes the next character.
#pragma once
#include <stddef.h>

#include <string>
#include <vector>

/// The most tokens of one line (the command and 38 arguments).
#define TOKEN_MAX 39

/// Cuts len bytes of line into *out; 0, or -1 for an unterminated quote, a backslash at
/// the end or more than TOKEN_MAX tokens.
int token_split(const char *line, size_t len, std::vector<std::string> *out);
