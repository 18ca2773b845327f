#include "core/number.h"
#include "core/hot.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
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
static const double powers_of_ten[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11,
                                       1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

HOT double number_read(const char *text, char **end)
{
    // [spaces][sign]digits[.digits] with at most 15 digits in all: the digits form an
    // exact integer and the power of ten (at most 10^15) is exact, so one division rounds
    // as strtod does. Anything else (exponents, hexadecimal, other white space, more
    // digits) is strtod's.
    const char *p = text;
    while (*p == ' ')
        p++;
    bool negative = *p == '-';
    if (*p == '-' || *p == '+')
        p++;
    const char *digits = p;
    uint64_t mantissa = 0;
    for (unsigned int d; (d = (unsigned int)(*p - '0')) < 10; p++)
        mantissa = mantissa * 10 + d;
    int whole = (int)(p - digits), fraction = 0;
    if (whole == 0 || whole > 15)
        return slow_read(text, end);
    if (*p == '.') {
        const char *first = ++p;
        for (unsigned int d; (d = (unsigned int)(*p - '0')) < 10 && p - first < 16; p++)
            mantissa = mantissa * 10 + d;
        fraction = (int)(p - first);
        if (whole + fraction > 15)
            return slow_read(text, end);
    }
    if ((*p | 0x20) >= 'a' && (*p | 0x20) <= 'z')
        return slow_read(text, end);
    if (end != nullptr)
        *end = (char *)p;
    double value = (double)mantissa / powers_of_ten[fraction];
    return negative ? -value : value;
}

int number_fixed(char *buf, size_t size, double value, int precision)
{
    // Up to three decimals of a number below 10^12: the binary value is m * 2^e exactly,
    // so m * 10^precision fits in 64 bits and the digits, rounded half to even as printf
    // rounds the exact value, come out of integer arithmetic.
    static const uint64_t scale[] = {1, 10, 100, 1000};
    if (precision < 0 || precision > 3 || !(std::fabs(value) < 1e12))
        return snprintf(buf, size, "%.*f", precision, value);
    int exponent;
    double fraction = std::frexp(std::fabs(value), &exponent);
    // fraction is in [0.5, 1): times 2^53 it is the 53-bit mantissa, exactly
    uint64_t scaled = (uint64_t)(fraction * 0x1p53) * scale[precision];
    int shift = 53 - exponent;
    uint64_t q;
    if (shift <= 0) {
        q = scaled << -shift;
    } else if (shift >= 64) {
        q = 0;  // below half a unit of the last decimal: scaled < 2^63 <= 2^(shift - 1)
    } else {
        q = scaled >> shift;
        uint64_t rest = scaled & ((1ull << shift) - 1), half = 1ull << (shift - 1);
        if (rest > half || (rest == half && (q & 1) != 0))
            q++;
    }

    char text[32];
    int n = 0;
    if (std::signbit(value))
        text[n++] = '-';
    n += number_unsigned(text + n, q, precision + 1);
    if (precision > 0) {
        // the last precision digits are the decimals
        memmove(text + n - precision + 1, text + n - precision, (size_t)precision);
        text[n - precision] = '.';
        n++;
    }
    if (size > 0) {
        size_t copy = (size_t)n < size - 1 ? (size_t)n : size - 1;
        for (size_t i = 0; i < copy; i++)
            buf[i] = text[i];
        buf[copy] = '\0';
    }
    return n;
}

HOT int number_unsigned(char *buf, unsigned long long value, int width)
{
    char digits[24];
    int count = 0;
    do {
        digits[count++] = (char)('0' + value % 10);
        value /= 10;
    } while (value != 0);
    int n = 0;
    for (; n < width - count; n++)
        buf[n] = '0';
    for (int i = count - 1; i >= 0; i--)
        buf[n++] = digits[i];
    buf[n] = '\0';
    return n;
}
