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

int widget_register(WIDGET_CLASS *widget);
void widget_unregister();
int widget_add(const char *name, int type, int layer, int row, int col);
int widget_color(const char *section, const char *name, const char *key, RGBA *C);
WIDGET *widget_find(int type, void *needle);

/// A number truncated toward zero and clamped to the int range; NaN gives nan_value.
int widget_trunc(double value, int nan_value);
