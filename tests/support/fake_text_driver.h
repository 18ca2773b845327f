// A fake character display for the text and GPIO layer tests: installs the
// layers' hooks and settings, records every write (one cursor move plus its
// bytes), glyph definition and output change, and keeps what the glass shows.
#pragma once
#include <string>
#include <vector>

struct FakeWrite {
    int row, col;
    std::string data;
};

struct FakeGlyph {
    int ascii;
    std::vector<unsigned char> rows;  // YRES bytes as handed to the hook
};

struct FakeGpo {
    int num, val;
};

/// Starts the text layer on a fake display of rows x cols, cell xres x yres, CHARS 8,
/// CHAR0 0, GOTO_COST 1, INVALIDATE 0, no charmap (ICONS 0, GPOS 0, GPIS 0), installs the
/// GPIO hook and empties the log; the text layer's 0 or -1.
int fake_text_install(int rows, int cols, int xres = 5, int yres = 8);
/// Stops the text layer and removes the hooks.
void fake_text_remove();
/// Forgets the recorded calls (the glass keeps its content).
void fake_text_clear_log();

const std::vector<FakeWrite> &fake_text_writes();
const std::vector<FakeGlyph> &fake_text_glyphs();
const std::vector<FakeGpo> &fake_gpo_sets();
/// Cursor moves so far: every write hook call positions the cursor once.
int fake_text_gotos();
/// Data bytes written so far.
int fake_text_bytes();
/// One row of the glass as characters.
std::string fake_text_row(int row);
/// The glyph last defined for a character (empty if none).
std::vector<unsigned char> fake_text_glyph(int ascii);
