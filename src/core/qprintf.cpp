/*
 * Formats into a caller's buffer in one pass over the format string. Ordinary characters are
 * copied directly, while a number is first built by itoa in a small local buffer and then copied
 * like a string. Both kinds of copy stop at size - 1, which leaves room for the terminator.
 */
#include "core/qprintf.h"

#include <stdarg.h>

// Digits of one number, produced right to left into a 12-byte scratch buffer.
static int itoa(char *buf, unsigned int value, unsigned int base, bool negative)
{
    static const char digits[] = "0123456789abcdef";
    char scratch[12];
    int n = 0;
    // Runs at least once, so that 0 gives one digit. A 32-bit value needs at most ten decimal
    // digits, which with the sign makes 11 bytes.
    do {
        scratch[n++] = digits[value % base];
        value /= base;
    } while (value && n < 11);
    if (negative)
        scratch[n++] = '-';
    for (int i = 0; i < n; i++)
        buf[i] = scratch[n - 1 - i];
    return n;
}

int qprintf(char *str, size_t size, const char *format, ...)
{
    if (str == nullptr || size == 0)
        return 0;

    va_list ap;
    va_start(ap, format);

    size_t len = 0;
    const char *src = format;
    while (len < size - 1) {
        if (*src != '%') {
            str[len] = *src;
            if (*src == '\0') {
                va_end(ap);
                return (int)len;
            }
            len++;
            src++;
            continue;
        }
        // a conversion: anything but s, d, u, x stores the '%' alone
        const char *text = nullptr;
        char num[12];
        int n = 0;
        switch (src[1]) {
        case 's':
            text = va_arg(ap, const char *);
            if (text == nullptr)
                text = "";
            src += 2;
            break;
        case 'd': {
            int v = va_arg(ap, int);
            // Negated as unsigned, because -INT_MIN does not fit in an int; -5 gives the magnitude
            // 5 and the sign is added by itoa.
            unsigned int mag = v < 0 ? 0u - (unsigned int)v : (unsigned int)v;
            n = itoa(num, mag, 10, v < 0);
            src += 2;
            break;
        }
        case 'u':
            n = itoa(num, va_arg(ap, unsigned int), 10, false);
            src += 2;
            break;
        case 'x':
            n = itoa(num, va_arg(ap, unsigned int), 16, false);
            src += 2;
            break;
        // Only the '%' is consumed here and no argument is fetched: "%5d" comes out as "%5d", its
        // last two characters copied as ordinary text.
        default:
            str[len++] = '%';
            src++;
            continue;
        }
        if (text) {
            while (*text && len < size - 1)
                str[len++] = *text++;
        } else {
            for (int i = 0; i < n && len < size - 1; i++)
                str[len++] = num[i];
        }
    }
    va_end(ap);
    str[len] = '\0';
    return (int)len;
}
