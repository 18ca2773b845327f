/*
 * Evaluates an expression, lets the class's draw function put it on an output, and re-arms a
 * one-shot timer for the next round.
 */
#include "widgets/widget_gpo.h"

#include <stdlib.h>

#include <string>

#include "core/debug.h"
#include "core/timer.h"

int widget_gpo_init(WIDGET *Self)
{
    std::string section = std::string("Widget:") + Self->name;
    WIDGET_GPO *G = (WIDGET_GPO *)calloc(1, sizeof(WIDGET_GPO));
    if (G == nullptr)
        return -1;
    property_load(section.c_str(), "expression", nullptr, &G->expression);
    property_load(section.c_str(), "update", "1000", &G->update);
    if (!property_valid(&G->expression))
        message(0, "Warning: widget %s has no expression", section.c_str());
    // Must precede the update call, which returns early, without arming the timer, while data is
    // null.
    Self->data = G;
    widget_gpo_update(Self);
    return 0;
}

void widget_gpo_update(void *Self)
{
    WIDGET *W = (WIDGET *)Self;
    WIDGET_GPO *G = (WIDGET_GPO *)W->data;
    if (G == nullptr)
        return;

    property_eval(&G->expression);
    property_eval(&G->update);
    if (W->class_->draw)
        W->class_->draw(W);
    // The interval is evaluated anew each round, so it can change while running. Anything below 1,
    // such as 0.5, truncates to 0 and ends the chain, as does NaN.
    int update = widget_trunc(P2N(&G->update), 0);
    if (update > 0)
        timer_add(widget_gpo_update, W, update, 1);
}

int widget_gpo_quit(WIDGET *Self)
{
    if (Self == nullptr || Self->data == nullptr)
        return 0;
    WIDGET_GPO *G = (WIDGET_GPO *)Self->data;
    property_free(&G->expression);
    property_free(&G->update);
    free(G);
    Self->data = nullptr;
    return 0;
}

// The GPIO layer fills in draw before it registers the class.
WIDGET_CLASS Widget_GPO = {"gpo", PLACE_GPO, widget_gpo_init, nullptr, nullptr, widget_gpo_quit};
