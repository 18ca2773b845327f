// The icon widget: a one-cell picture animated through bitmaps drawn with
// asterisks in the configuration; placements of the same name share one record.
#pragma once
#include "expr/property.h"
#include "widgets/widget.h"

typedef struct WIDGET_ICON {
    PROPERTY speed;
    PROPERTY visible;
    int ascii;              // character given by the driver: -1 none yet, -2 none was free
    int curmap;             // map to show
    int prvmap;             // map last loaded into the character
    int maxmap;             // number of maps
    unsigned char *bitmap;  // maxmap maps of YRES bytes, rightmost pixel in bit 0
} WIDGET_ICON;

int widget_icon_init(WIDGET *Self);
/// One-shot timer callback (the instance) that re-arms itself while speed > 0.
void widget_icon_update(void *Self);
int widget_icon_quit(WIDGET *Self);

extern WIDGET_CLASS Widget_Icon;
