/*
 * Turns the entries of a layout section into widgets. The section's keys arrive as one '|'
 * separated list, which is lowercased and cut in place; each key is tried against the placement
 * forms, and its numbers become layer, row and column. The key's value then names the widget to
 * add there. An entry that fits no form is passed over silently, and a bad layer drops only that
 * entry.
 */
#include "widgets/layout.h"

#include <ctype.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "config/cfg.h"
#include "core/debug.h"
#include "widgets/widget.h"

// One placement form: the key pattern and what its numbers mean.
typedef struct PLACEMENT {
    const char *form;  // literal text with %d for a signed decimal number
    int type;
    int has_layer;  // the first number is a layer (bounded); rows and columns follow
    int layer;      // the layer of forms without one
} PLACEMENT;

static const PLACEMENT Placements[] = {
    {"layer:%d.x%d.y%d", PLACE_XY, 1, 0},
    {"layer:%d.row%d.col%d", PLACE_ROWCOL, 1, 0},
    {"row%d.col%d", PLACE_ROWCOL, 0, 1},
    {"gpo%d", PLACE_GPO, 0, 0},
    {"timer%d", PLACE_TIMER, 0, 0},
    {"keypad%d", PLACE_KEYPAD, 0, 0},
};

static const int MAX_LAYER = 2;

// Matches the whole entry against form; the numbers (clamped so that n - 1 cannot
// overflow) go to num. Returns how many numbers were read, or -1 when it does not match.
static int match_form(const char *entry, const char *form, int *num, int max)
{
    int n = 0;
    while (*form) {
        if (form[0] == '%' && form[1] == 'd') {
            if (n >= max)
                return -1;
            int sign = 1;
            if (*entry == '-' || *entry == '+')
                sign = (*entry++ == '-') ? -1 : 1;
            if (!isdigit((unsigned char)*entry))
                return -1;
            long long value = 0;
            while (isdigit((unsigned char)*entry)) {
                // Once value reaches INT_MAX further digits are consumed but not added, so it
                // stays below about 2.2e10 and cannot overflow before the clamp.
                if (value < INT_MAX)
                    value = value * 10 + (*entry - '0');
                entry++;
            }
            value *= sign;
            if (value > INT_MAX)
                value = INT_MAX;
            if (value < INT_MIN + 1)
                value = INT_MIN + 1;
            num[n++] = (int)value;
            form += 2;
        } else {
            if (*entry != *form)
                return -1;
            entry++;
            form++;
        }
    }
    // The entry must end together with the form, so gpo1x does not match gpo%d.
    return *entry == '\0' ? n : -1;
}

static void place_entry(const char *section, const char *entry)
{
    for (const PLACEMENT &p : Placements) {
        // Three slots suffice for the longest form; one with more numbers would never match until
        // this grows.
        int num[3];
        if (match_form(entry, p.form, num, 3) < 0)
            continue;

        int layer = p.layer, row, col = 0;
        if (p.has_layer) {
            layer = num[0];
            if (layer < 0 || layer > MAX_LAYER) {
                message(0, "%s: layer %d out of bounds (0..%d)", section, layer, MAX_LAYER);
                return;
            }
            // Rows and columns count from 1 in the keys and from 0 in the widgets, but the layer
            // is kept as written: layer:1.row2.col5 gives layer 1, row 1, column 4. In the x/y
            // form x becomes the row and y the column.
            row = num[1] - 1;
            col = num[2] - 1;
        } else if (p.type == PLACE_ROWCOL) {
            row = num[0] - 1;
            col = num[1] - 1;
        } else {
            row = num[0] - 1;
        }

        char *name = cfg_get(section, entry, nullptr);
        if (name != nullptr && *name != '\0')
            widget_add(name, p.type, layer, row, col);
        free(name);
        return;
    }
}

int layout_init(const char *layout)
{
    message(1, "initializing layout '%s'", layout);
    std::string section = std::string("Layout:") + layout;

    char *list = cfg_list(section.c_str());
    // A null list counts as success with nothing placed; only an empty one is reported as an
    // undefined layout.
    if (list == nullptr)
        return 0;
    if (*list == '\0') {
        free(list);
        char *names = cfg_names("Layout");
        message(0, "layout '%s' is not defined in %s: the layouts there are %s", layout, cfg_source(),
                names ? names : "");
        free(names);
        return -1;
    }
    // The forms are lowercase and match_form compares exactly, so Row1.Col1 matches only after
    // this.
    for (char *p = list; *p; p++)
        *p = (char)tolower((unsigned char)*p);

    for (char *p = list; *p;) {
        char *end = strchr(p, '|');
        if (end)
            *end = '\0';
        // Empty pieces, as between two adjacent separators, are skipped.
        if (*p)
            place_entry(section.c_str(), p);
        if (!end)
            break;
        p = end + 1;
    }
    free(list);
    return 0;
}
