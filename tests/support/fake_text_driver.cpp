/*
 * Records what the text and GPIO layers pass to their driver hooks and keeps the resulting
 * picture. Each hook call goes into one of three logs, while glass and cgram hold the state that
 * the calls leave behind. All of it is static, so there is one fake display at a time, and
 * installing resets it before the text layer starts.
 */
#include "support/fake_text_driver.h"

#include <map>

#include "drivers/drv.h"
#include "drivers/drv_generic_gpio.h"
#include "drivers/drv_generic_text.h"

static std::vector<FakeWrite> writes;
static std::vector<FakeGlyph> glyphs;
static std::vector<FakeGpo> gpos;
static std::vector<std::string> glass;
static std::map<int, std::vector<unsigned char>> cgram;

static void fake_write(const int row, const int col, const char *data, const int len)
{
    // Logged before clipping, so a write off the glass is still visible to the test.
    writes.push_back({row, col, std::string(data, (size_t)len)});
    if (row < 0 || row >= (int)glass.size()) return;
    for (int i = 0; i < len; i++) {
        int c = col + i;
        // Clipped byte by byte: on 16 columns, 4 bytes at column 14 change only columns 14 and 15.
        if (c >= 0 && c < (int)glass[(size_t)row].size()) glass[(size_t)row][(size_t)c] = data[i];
    }
}

static void fake_defchar(const int ascii, const unsigned char *matrix)
{
    std::vector<unsigned char> rows(matrix, matrix + (YRES > 0 ? YRES : 0));
    glyphs.push_back({ascii, rows});
    cgram[ascii] = rows;
}

// Like a latch output: anything above 0 switches on.
static int fake_gpo(const int num, const int val)
{
    gpos.push_back({num, val});
    return val > 0 ? 1 : 0;
}

int fake_text_install(int rows, int cols, int xres, int yres)
{
    GPOS = 0;
    GPIS = 0;
    drv_generic_gpio_real_set = fake_gpo;
    drv_generic_gpio_real_get = nullptr;
    glass.assign(rows > 0 ? (size_t)rows : 0, std::string(cols > 0 ? (size_t)cols : 0, ' '));
    cgram.clear();
    // Cleared before the start below, so anything the layer writes while starting stays in the
    // log.
    fake_text_clear_log();
    TEXT_DISPLAY display = {"Fake", rows, cols, xres, yres, 8, 0, 1, 0, CHARMAP_NONE, fake_write, fake_defchar};
    ICONS = 0;
    return drv_generic_text_start("Display:Fake", &display);
}

void fake_text_remove()
{
    // Quit comes first, so any hook call the layer makes on its way out still has a target.
    drv_generic_text_quit();
    drv_generic_text_real_write = nullptr;
    drv_generic_text_real_defchar = nullptr;
    drv_generic_gpio_real_set = nullptr;
    drv_generic_gpio_real_get = nullptr;
}

void fake_text_clear_log()
{
    writes.clear();
    glyphs.clear();
    gpos.clear();
}

const std::vector<FakeWrite> &fake_text_writes()
{
    return writes;
}
const std::vector<FakeGlyph> &fake_text_glyphs()
{
    return glyphs;
}
const std::vector<FakeGpo> &fake_gpo_sets()
{
    return gpos;
}

int fake_text_gotos()
{
    return (int)writes.size();
}

int fake_text_bytes()
{
    int n = 0;
    for (const FakeWrite &w : writes) n += (int)w.data.size();
    return n;
}

std::string fake_text_row(int row)
{
    if (row < 0 || row >= (int)glass.size()) return std::string();
    return glass[(size_t)row];
}

std::vector<unsigned char> fake_text_glyph(int ascii)
{
    // find, unlike operator[], does not add an empty glyph for an undefined character.
    auto it = cgram.find(ascii);
    return it == cgram.end() ? std::vector<unsigned char>() : it->second;
}
