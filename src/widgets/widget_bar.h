// The bar widget: one or two numeric expressions scaled between a fixed or
// automatic minimum and maximum, drawn as a horizontal or vertical bar.
#pragma once
#include "expr/property.h"
#include "widgets/rgb.h"
#include "widgets/widget.h"

typedef enum : int { DIR_EAST = 1,
                     DIR_WEST = 2,
                     DIR_NORTH = 4,
                     DIR_SOUTH = 8 } DIRECTION;
typedef enum : int { STYLE_HOLLOW = 1,
                     STYLE_FIRST = 2,
                     STYLE_LAST = 4 } STYLE;

typedef struct WIDGET_BAR {
    PROPERTY expression1;
    PROPERTY expression2;
    PROPERTY expr_min;
    PROPERTY expr_max;
    DIRECTION direction;
    int style;  // STYLE bits; the widget sets only STYLE_HOLLOW or 0
    int length;
    int update;
    double val1, val2;  // fractions of the scale, not clamped
    double min, max;
    RGBA color[2];
    int color_valid[2];
} WIDGET_BAR;

int widget_bar_init(WIDGET *Self);
/// Periodic timer callback (the instance): evaluates, scales, draws.
void widget_bar_update(void *Self);
int widget_bar_quit(WIDGET *Self);

extern WIDGET_CLASS Widget_Bar;
