// The gpo widget: drives one general-purpose output of the display from an
// expression. The GPIO layer sets the class's draw function and registers it.
#pragma once
#include "expr/property.h"
#include "widgets/widget.h"

typedef struct WIDGET_GPO {
    PROPERTY expression;
    PROPERTY update;  // milliseconds; 0 or less sets the output once
} WIDGET_GPO;

int widget_gpo_init(WIDGET *Self);
/// One-shot timer callback (the instance): evaluates, draws, re-arms itself.
void widget_gpo_update(void *Self);
int widget_gpo_quit(WIDGET *Self);

extern WIDGET_CLASS Widget_GPO;
