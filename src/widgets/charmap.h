// Character maps: configuration text is UTF-8, a character display's ROM has
// its own code page. A map turns UTF-8 into one ROM code per shown character.
#pragma once
#include <stdint.h>

#include <string>

typedef enum : int { CHARMAP_NONE = 0,
                     CHARMAP_A00 = 1 } CHARMAP;

/// The map a Charmap setting names: none for null, empty or "none", CHARMAP_A00
/// for "A00" (any case); -1 for anything else.
int charmap_find(const char *name);
/// The map text widgets use; the text layer selects it from its display section.
void charmap_select(CHARMAP map);
CHARMAP charmap_selected();
/// Text in the map's codes, one byte per character shown; with no map the bytes unchanged.
std::string charmap_convert(CHARMAP map, const char *text);
/// A00 ROM code of a code point: the code, the fallback, or -1 for a mark that shows nothing.
int charmap_a00(uint32_t cp);
