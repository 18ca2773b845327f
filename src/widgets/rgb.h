// Colours of widgets.
#pragma once

typedef struct RGBA {
    unsigned char R, G, B, A;
} RGBA;

/// Parses RRGGBB or RRGGBBAA (hexadecimal); 0 and the colour, or -1.
int color2RGBA(const char *color, RGBA *C);
