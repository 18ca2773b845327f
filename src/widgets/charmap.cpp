#include "widgets/charmap.h"
#include "core/hot.h"

#include <cstring>
#include <strings.h>

#define FALLBACK '?'

static CHARMAP Selected = CHARMAP_NONE;

// Latin-1 letters U+00C0..U+00FF: the ROM's own glyph where it has one (umlauts,
// capital ones as the small, ß, ñ, ÷), else the letter without its accent.
static const unsigned char latin1_letters[64] = {
    'A', 'A', 'A', 'A', 0xE1, 'A', '?', 'C', 'E', 'E', 'E', 'E', 'I', 'I', 'I', 'I',     // C0
    'D', 'N', 'O', 'O', 'O', 'O', 0xEF, 'x', 'O', 'U', 'U', 'U', 0xF5, 'Y', '?', 0xE2,   // D0
    'a', 'a', 'a', 'a', 0xE1, 'a', '?', 'c', 'e', 'e', 'e', 'e', 'i', 'i', 'i', 'i',     // E0
    '?', 0xEE, 'o', 'o', 'o', 'o', 0xEF, 0xFD, 'o', 'u', 'u', 'u', 0xF5, 'y', '?', 'y',  // F0
};

// Latin Extended-A U+0100..U+017F without their accents ('?' for ligatures and
// letters that have no plain base).
static const char latin_ext_a[129] = "AaAaAaCcCcCcCcDd"
                                     "DdEeEeEeEeEeGgGg"
                                     "GgGgHhHhIiIiIiIi"
                                     "Ii??JjKk?LlLlLlL"
                                     "lLlNnNnNnn??OoOo"
                                     "Oo??RrRrRrSsSsSs"
                                     "SsTtTtTtUuUuUuUu"
                                     "UuUuWwYyYZzZzZzs";

struct CODE {
    uint32_t cp;
    unsigned char code;
};

// Everything else the A00 ROM holds or has a near glyph for, sorted by code point.
static const CODE a00_table[] = {
    {0x005C, 0xA4},  // backslash: the ROM has the yen sign there; the small falling stroke
    {0x007E, '-'},   // tilde: the ROM has an arrow there
    {0x00A0, ' '},
    {0x00A2, 0xEC},
    {0x00A3, 0xED},
    {0x00A5, 0x5C},
    {0x00B0, 0xDF},
    {0x00B5, 0xE4},
    {0x00B7, 0xA5},
    {0x03A3, 0xF6},  // Σ
    {0x03A9, 0xF4},  // Ω
    {0x03B1, 0xE0},  // α
    {0x03B2, 0xE2},  // β
    {0x03B5, 0xE3},  // ε
    {0x03B8, 0xF2},  // θ
    {0x03BC, 0xE4},  // μ
    {0x03C0, 0xF7},  // π
    {0x03C1, 0xE6},  // ρ
    {0x03C3, 0xE5},  // σ
    {0x2013, '-'},
    {0x2014, '-'},
    {0x2018, '\''},
    {0x2019, '\''},
    {0x201C, '"'},
    {0x201D, '"'},
    {0x2022, 0xA5},
    {0x2126, 0xF4},  // ohm sign
    {0x2190, 0x7F},  // ←
    {0x2192, 0x7E},  // →
    {0x2211, 0xF6},  // ∑
    {0x221A, 0xE8},  // √
    {0x221E, 0xF3},  // ∞
    {0x2588, 0xFF},  // full block
    {0x3001, 0xA4},
    {0x3002, 0xA1},
    {0x300C, 0xA2},
    {0x300D, 0xA3},
    {0x30FB, 0xA5},
    {0x30FC, 0xB0},
    {0x4E07, 0xFB},  // 万
    {0x5186, 0xFC},  // 円
    {0x5343, 0xFA},  // 千
};

// One UTF-8 sequence at s (n bytes left): its code point and length, or length 0
// when the first byte does not start a valid, shortest-form sequence.
static int decode(const unsigned char *s, size_t n, uint32_t *cp)
{
    unsigned char b = s[0];
    int len;
    uint32_t v;
    unsigned char lo = 0x80, hi = 0xBF;  // bounds of the second byte
    if (b < 0x80) {
        *cp = b;
        return 1;
    } else if (b >= 0xC2 && b <= 0xDF) {
        len = 2;
        v = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        len = 3;
        v = b & 0x0F;
        if (b == 0xE0) lo = 0xA0;  // overlong
        if (b == 0xED) hi = 0x9F;  // surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
        len = 4;
        v = b & 0x07;
        if (b == 0xF0) lo = 0x90;  // overlong
        if (b == 0xF4) hi = 0x8F;  // above U+10FFFF
    } else {
        return 0;
    }
    if ((size_t)len > n) return 0;
    for (int i = 1; i < len; i++) {
        unsigned char c = s[i];
        if (i == 1 ? (c < lo || c > hi) : (c < 0x80 || c > 0xBF)) return 0;
        v = (v << 6) | (c & 0x3F);
    }
    *cp = v;
    return len;
}

int charmap_find(const char *name)
{
    if (name == nullptr || *name == '\0' || strcasecmp(name, "none") == 0) return CHARMAP_NONE;
    if (strcasecmp(name, "A00") == 0) return CHARMAP_A00;
    return -1;
}

void charmap_select(CHARMAP map)
{
    Selected = map;
}

CHARMAP charmap_selected()
{
    return Selected;
}

int charmap_a00(uint32_t cp)
{
    size_t lo = 0, hi = sizeof(a00_table) / sizeof(a00_table[0]);
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        if (a00_table[mid].cp == cp) return a00_table[mid].code;
        if (a00_table[mid].cp < cp)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (cp < 0x80) return (int)cp;
    if (cp >= 0xC0 && cp <= 0xFF) return latin1_letters[cp - 0xC0];
    if (cp >= 0x100 && cp <= 0x17F) return latin_ext_a[cp - 0x100];
    if (cp >= 0x300 && cp <= 0x36F) return -1;                           // a combining accent: the letter shows without it
    if (cp >= 0xFF61 && cp <= 0xFF9F) return (int)(cp - 0xFF61 + 0xA1);  // half-width katakana, in JIS order
    return FALLBACK;
}

HOT std::string charmap_convert(CHARMAP map, const char *text)
{
    if (text == nullptr) return std::string();
    if (map != CHARMAP_A00) return std::string(text, strlen(text));
    const unsigned char *s = (const unsigned char *)text;
    size_t n = 0;
    while (s[n] != '\0') n++;
    std::string out;
    out.reserve(n);
    for (size_t i = 0; i < n;) {
        uint32_t cp;
        int len = decode(s + i, n - i, &cp);
        if (len == 0) {
            out.push_back(FALLBACK);  // a bad byte stands for itself alone
            i++;
            continue;
        }
        int code = charmap_a00(cp);
        if (code >= 0) out.push_back((char)code);
        i += (size_t)len;
    }
    return out;
}
