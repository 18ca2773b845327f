// Numbers read from text as strtod reads them, and written as "%.*f" and "%0*llu" write them, in the
// C locale, with short cuts for the plain decimals of kernel files, expressions and displays.
#pragma once
#include <cstddef>

/// strtod of the C locale: the same value and the same end (when end is given).
double number_read(const char *text, char **end = nullptr);

/// snprintf(buf, size, "%.*f", precision, value) of the C locale: the same text and the
/// same result, computed without printf for the few decimals a display shows.
int number_fixed(char *buf, size_t size, double value, int precision);

/// "%0*llu" of width and value: its decimal digits, at least width of them (zeros in front),
/// terminated, into buf, which has room for them (20 at most, or width); returns how many.
int number_unsigned(char *buf, unsigned long long value, int width);
