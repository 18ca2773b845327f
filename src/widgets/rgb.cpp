/*
 * Turns a hexadecimal colour string into four channel bytes, and a colour given without alpha
 * comes out opaque.
 */
#include "widgets/rgb.h"

#include <stdlib.h>
#include <string.h>

int color2RGBA(const char *color, RGBA *C)
{
    if (color == nullptr || *color == '\0')
        return -1;
    char *end;
    unsigned long value = strtoul(color, &end, 16);
    if (end == color || *end != '\0')
        return -1;

    // The text's length decides, not its value: 00000080 is black with alpha 128, 000080 an opaque
    // blue.
    if (strlen(color) == 8) {
        C->R = (value >> 24) & 0xff;
        C->G = (value >> 16) & 0xff;
        C->B = (value >> 8) & 0xff;
        C->A = value & 0xff;
    } else {
        C->R = (value >> 16) & 0xff;
        C->G = (value >> 8) & 0xff;
        C->B = value & 0xff;
        C->A = 0xff;
    }
    return 0;
}
