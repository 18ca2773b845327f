// Numbers read from text as strtod reads them in the C locale, with a short cut for the
// plain decimals that kernel files and expressions are made of.
#pragma once

/// strtod of the C locale: the same value and the same end (when end is given).
double number_read(const char *text, char **end = nullptr);
