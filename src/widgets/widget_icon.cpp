/*
 * Parses icon bitmaps from the configuration and steps through them with a one-shot timer that
 * each placement re-arms for itself. The first placement of a name owns the record with the maps
 * and the current position; later ones borrow it through parent. Only the owner evaluates the
 * properties, advances the animation and frees the record, while every placement draws.
 */
#include "widgets/widget_icon.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "config/cfg.h"
#include "core/geometry.h"
#include "core/qprintf.h"
#include "core/timer.h"

// Adds one all-dark map; 0, or -1 when out of memory.
static int add_map(WIDGET_ICON *I)
{
    size_t rows = YRES > 0 ? (size_t)YRES : 0;
    // The extra byte keeps the requested size above zero even when there are no rows.
    unsigned char *grown = (unsigned char *)realloc(I->bitmap, ((size_t)I->maxmap + 1) * rows + 1);
    if (grown == nullptr) return -1;
    memset(grown + (size_t)I->maxmap * rows, 0, rows);
    I->bitmap = grown;
    I->maxmap++;
    return 0;
}

// Each key holds one pixel row of all maps, separated by '|'. Pixels shift in from the right:
// "*.*|.*." in Bitmap.Row1 gives byte 0 of map 0 the value 5 and byte 0 of map 1 the value 2.
static void read_bitmaps(const char *section, WIDGET_ICON *I)
{
    for (int r = 1; r <= YRES; r++) {
        char key[15];
        qprintf(key, sizeof(key), "Bitmap.Row%d", r);
        char *row = cfg_get(section, key, "");
        if (row == nullptr) continue;
        int n = 0;
        for (const char *p = row; *p; p++) {
            // Maps are added as a row reaches them, so the row with the most parts sets their
            // number. Cells that other rows leave out stay dark.
            if (n >= I->maxmap && add_map(I) < 0) break;
            unsigned char *byte = I->bitmap + (size_t)n * (size_t)YRES + (size_t)(r - 1);
            if (*p == '*')
                *byte = (unsigned char)((*byte << 1) | 1);
            else if (*p == '|')
                n++;
            else
                *byte = (unsigned char)(*byte << 1);
        }
        free(row);
    }
}

int widget_icon_init(WIDGET *Self)
{
    if (Self == nullptr) return 0;
    if (Self->parent != nullptr) {
        // a later placement of the same name shows the first one's animation
        Self->data = Self->parent->data;
        widget_icon_update(Self);
        return 0;
    }
    std::string section = std::string("Widget:") + Self->name;
    WIDGET_ICON *I = (WIDGET_ICON *)calloc(1, sizeof(WIDGET_ICON));
    if (I == nullptr) return -1;
    property_load(section.c_str(), "speed", "100", &I->speed);
    property_load(section.c_str(), "visible", "1", &I->visible);
    read_bitmaps(section.c_str(), I);
    I->ascii = -1;
    // Map numbers start at 0, so -1 says that no map has been loaded yet.
    I->prvmap = -1;
    Self->data = I;
    widget_icon_update(Self);
    return 0;
}

void widget_icon_update(void *Self)
{
    WIDGET *W = (WIDGET *)Self;
    if (W == nullptr || W->data == nullptr) return;
    WIDGET_ICON *I = (WIDGET_ICON *)W->data;

    // If borrowers advanced curmap too, two placements would run the animation at double speed.
    if (W->parent == nullptr) {
        property_eval(&I->speed);
        property_eval(&I->visible);
        I->curmap++;
        if (I->curmap >= I->maxmap) I->curmap = 0;
    }

    if (W->class_ != nullptr && W->class_->draw != nullptr) W->class_->draw(W);

    // truncated before the test: a speed below 1 ms would re-arm at once and spin the main loop
    int speed = widget_trunc(P2N(&I->speed), 0);
    if (speed > 0)
        timer_add(widget_icon_update, W, speed, 1);
}

int widget_icon_quit(WIDGET *Self)
{
    // A borrower leaves the record alone; freeing it here as well would release it twice.
    if (Self == nullptr || Self->parent != nullptr || Self->data == nullptr) return 0;
    WIDGET_ICON *I = (WIDGET_ICON *)Self->data;
    property_free(&I->speed);
    property_free(&I->visible);
    free(I->bitmap);
    free(I);
    Self->data = nullptr;
    return 0;
}

WIDGET_CLASS Widget_Icon = {
    "icon",
    PLACE_ROWCOL,
    widget_icon_init,
    nullptr,
    nullptr,
    widget_icon_quit,
};
