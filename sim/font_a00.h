// The character generator ROM of the standard HD44780 (A00, Japanese): 5x8 bitmaps of
// the codes 0x10-0xFF as the glass shows them; ASCII with the yen sign and arrows,
// katakana, and the Greek and accented letters of the upper range. Drawn for velmora-sim.
#pragma once
#include <stdint.h>

/// Rows 0-7 of a ROM character, 5 bits each (bit 4 the leftmost pixel). Codes below
/// 0x10 are the user characters (not in the ROM) and, like the ROM's blank codes, give 0.
void sim_font_a00(int code, uint8_t rows[8]);
