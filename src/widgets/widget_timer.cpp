/*
 * Evaluates one expression again and again by chaining one-shot timers. widget_timer_init loads
 * the three properties and makes the first call to widget_timer_update, which evaluates and then
 * arms the next call to itself; the WIDGET pointer travels through the timer as its argument.
 * widget_timer_quit frees the properties and clears data, and an update that finds data null
 * returns without re-arming, which ends the chain.
 */
#include "widgets/widget_timer.h"

#include <math.h>
#include <stdlib.h>

#include <string>

#include "core/timer.h"

int widget_timer_register()
{
    WIDGET_CLASS copy = Widget_Timer;
    return widget_register(&copy);
}

int widget_timer_init(WIDGET *Self)
{
    std::string section = std::string("Widget:") + Self->name;
    WIDGET_TIMER *T = (WIDGET_TIMER *)calloc(1, sizeof(WIDGET_TIMER));
    if (T == nullptr)
        return -1;
    property_load(section.c_str(), "expression", nullptr, &T->expression);
    property_load(section.c_str(), "update", "100", &T->update);
    property_load(section.c_str(), "active", "1", &T->active);
    Self->data = T;
    widget_timer_update(Self);
    return 0;
}

void widget_timer_update(void *Self)
{
    WIDGET *W = (WIDGET *)Self;
    WIDGET_TIMER *T = (WIDGET_TIMER *)W->data;
    if (T == nullptr)
        return;

    property_eval(&T->update);
    property_eval(&T->active);
    // The delay is evaluated anew in each round, so update may be an expression; 5 becomes 10,
    // while 250 stays.
    int interval = widget_trunc(P2N(&T->update), 10);
    if (interval < 10)
        interval = 10;
    if (widget_trunc(P2N(&T->active), 0) > 0)
        property_eval(&T->expression);
    // Always re-armed: an inactive timer keeps polling its active expression.
    timer_add(widget_timer_update, W, interval, 1);
}

int widget_timer_quit(WIDGET *Self)
{
    if (Self == nullptr || Self->data == nullptr)
        return 0;
    WIDGET_TIMER *T = (WIDGET_TIMER *)Self->data;
    property_free(&T->expression);
    property_free(&T->update);
    property_free(&T->active);
    free(T);
    Self->data = nullptr;
    return 0;
}

WIDGET_CLASS Widget_Timer = {"timer", PLACE_TIMER, widget_timer_init, nullptr, nullptr, widget_timer_quit};
