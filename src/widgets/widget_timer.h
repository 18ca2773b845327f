// The timer widget: evaluates an expression periodically for its side effects
// (typically setting variables that other widgets show).
#pragma once
#include "expr/property.h"
#include "widgets/widget.h"

typedef struct WIDGET_TIMER {
    PROPERTY expression;
    PROPERTY update;  // milliseconds, at least 10
    PROPERTY active;  // the expression runs only while this is above 0
} WIDGET_TIMER;

/// Registers the timer class; 0.
int widget_timer_register();
int widget_timer_init(WIDGET *Self);
/// One-shot timer callback (the instance): evaluates if active, re-arms itself.
void widget_timer_update(void *Self);
int widget_timer_quit(WIDGET *Self);

extern WIDGET_CLASS Widget_Timer;
