#include "core/number.h"

#include <cstdint>
#include <locale.h>
#include <stdlib.h>

static locale_t c_locale()
{
    // '.' is the decimal point, whatever the process locale
    static locale_t loc = newlocale(LC_ALL_MASK, "C", (locale_t)0);
    return loc;
}

static double slow_read(const char *text, char **end)
{
    locale_t loc = c_locale();
    return loc ? strtod_l(text, end, loc) : strtod(text, end);
}

// 10^0 .. 10^22: every one is exact in a double.
static const double powers_of_ten[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                       1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

double number_read(const char *text, char **end)
{
    // [spaces][sign]digits[.digits] with at most 15 significant digits and 22 after the
    // point: the digits form an exact integer and the power of ten is exact, so one
    // division rounds as strtod does. Anything else (exponents, hexadecimal, other white
    // space, more digits) is strtod's.
    const char *p = text;
    while (*p == ' ')
        p++;
    bool negative = *p == '-';
    if (*p == '-' || *p == '+')
        p++;
    uint64_t mantissa = 0;
    int significant = 0, fraction = 0, digits = 0;
    for (; *p >= '0' && *p <= '9'; p++, digits++) {
        if (mantissa != 0 || *p != '0')
            significant++;
        mantissa = mantissa * 10 + (uint64_t)(*p - '0');
        if (significant > 15)
            return slow_read(text, end);
    }
    if (digits == 0)
        return slow_read(text, end);
    if (*p == '.') {
        for (p++; *p >= '0' && *p <= '9'; p++) {
            if (mantissa != 0 || *p != '0')
                significant++;
            mantissa = mantissa * 10 + (uint64_t)(*p - '0');
            if (significant > 15 || ++fraction > 22)
                return slow_read(text, end);
        }
    }
    if ((*p | 0x20) >= 'a' && (*p | 0x20) <= 'z')
        return slow_read(text, end);
    if (end != nullptr)
        *end = (char *)p;
    double value = (double)mantissa / powers_of_ten[fraction];
    return negative ? -value : value;
}
