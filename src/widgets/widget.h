// Widget classes and instances. Drivers register the classes they can draw; the
// layout creates instances from Widget:<name> sections.
#pragma once
#include "widgets/rgb.h"

#define PLACE_ROWCOL 1
#define PLACE_XY 2
#define PLACE_GPO 3
#define PLACE_TIMER 4
#define PLACE_KEYPAD 5

#define MAX_WIDGETS 256

// The most cells the layout framebuffer holds, rows times columns: far from overflow,
// and a few megabytes of text and bar cells at most.
#define LAYOUT_MAX_CELLS (1L << 20)

struct WIDGET;

typedef struct WIDGET_CLASS {
    const char *name;
    int type;
    int (*init)(struct WIDGET *Self);
    int (*draw)(struct WIDGET *Self);
    int (*find)(struct WIDGET *Self, void *needle);
    int (*quit)(struct WIDGET *Self);
} WIDGET_CLASS;

typedef struct WIDGET {
    char *name;
    WIDGET_CLASS *class_;  // "class" is a keyword in C++
    struct WIDGET *parent;
    RGBA fg_color;
    RGBA bg_color;
    int fg_valid;
    int bg_valid;
    int layer;
    int row;
    int col;
    void *data;
} WIDGET;

/// The longest run of cells the layout can hold from the widget's place on: along its
/// row (horizontal) or down its column.
inline long widget_max_length(const WIDGET *w, int horizontal)
{
    long along = horizontal ? w->col : w->row, across = horizontal ? w->row : w->col;
    long most = LAYOUT_MAX_CELLS / ((across > 0 ? across : 0) + 1) - (along > 0 ? along : 0);
    return most > 0 ? most : 0;
}

int widget_register(WIDGET_CLASS *widget);
void widget_unregister();
int widget_add(const char *name, int type, int layer, int row, int col);
int widget_color(const char *section, const char *name, const char *key, RGBA *C);
WIDGET *widget_find(int type, void *needle);

/// A number truncated toward zero and clamped to the int range; NaN gives nan_value.
int widget_trunc(double value, int nan_value);
