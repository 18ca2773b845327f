/*
 * Evaluates up to two expressions on a periodic timer and scales them to fractions that the
 * class's draw function can render. widget_bar_init reads the settings into a record, hangs it on
 * Self->data and starts the timer; the first evaluation is left to widget_bar_update. The record
 * keeps the scale between updates, so an automatic bound remembers earlier extremes.
 * widget_bar_quit frees the record.
 */
#include "widgets/widget_bar.h"
#include "core/hot.h"

#include <cstdlib>
#include <string>

#include "config/cfg.h"
#include "core/debug.h"
#include "core/timer.h"

// Reduces a setting to its first letter, so "west", "West" and "W" are the same. Null and empty
// text give NUL, which matches no case.
static char upper_first(const char *s)
{
    char c = (s != nullptr) ? s[0] : '\0';
    if (c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');
    return c;
}

int widget_bar_init(WIDGET *Self)
{
    if (Self == nullptr) return 0;
    std::string section = std::string("Widget:") + Self->name;
    const char *sec = section.c_str();

    WIDGET_BAR *B = (WIDGET_BAR *)calloc(1, sizeof(WIDGET_BAR));
    if (B == nullptr) {
        message(0, "widget %s: out of memory", sec);
        return -1;
    }
    property_load(sec, "expression", nullptr, &B->expression1);
    property_load(sec, "expression2", nullptr, &B->expression2);
    property_load(sec, "min", nullptr, &B->expr_min);
    property_load(sec, "max", nullptr, &B->expr_max);
    if (!property_valid(&B->expression1)) message(0, "Warning: widget %s has no expression", sec);

    B->length = 1;
    cfg_number(sec, "length", 1, 0, 0x7fffffff, &B->length);

    char *dir = cfg_get(sec, "direction", "E");
    switch (upper_first(dir)) {
    case 'E': B->direction = DIR_EAST; break;
    case 'W': B->direction = DIR_WEST; break;
    case 'N': B->direction = DIR_NORTH; break;
    case 'S': B->direction = DIR_SOUTH; break;
    default:
        message(0, "widget %s has unknown direction '%s', using 'East'", Self->name, dir ? dir : "");
        B->direction = DIR_EAST;
        break;
    }
    free(dir);
    // Has to follow the direction, which decides whether the row or the column limits the length.
    // A horizontal bar at row 3, column 10 may have 1048576 / 4 - 10 = 262134 cells.
    long most = widget_max_length(Self, B->direction == DIR_EAST || B->direction == DIR_WEST);
    if (B->length > most) {
        message(0, "widget %s: length %d is beyond the layout's maximum, using %ld", sec, B->length, most);
        B->length = (int)most;
    }

    char *style = cfg_get(sec, "style", "0");
    B->style = 0;
    // Hollow is accepted for horizontal bars only; a vertical one logs a message and keeps style
    // 0.
    if (upper_first(style) == 'H') {
        if (B->direction == DIR_EAST || B->direction == DIR_WEST)
            B->style = STYLE_HOLLOW;
        else
            message(0, "widget %s with style \"hollow\" not implemented", Self->name);
    }
    free(style);

    B->update = 1000;
    cfg_number(sec, "update", 1000, 10, 0x7fffffff, &B->update);

    B->color_valid[0] = widget_color(sec, Self->name, "barcolor0", &B->color[0]);
    B->color_valid[1] = widget_color(sec, Self->name, "barcolor1", &B->color[1]);

    Self->data = B;
    timer_add(widget_bar_update, Self, B->update, 0);
    return 0;
}

HOT void widget_bar_update(void *Self)
{
    WIDGET *W = (WIDGET *)Self;
    if (W == nullptr || W->data == nullptr) return;
    WIDGET_BAR *B = (WIDGET_BAR *)W->data;

    property_eval(&B->expression1);
    double a = P2N(&B->expression1);
    // Without a second expression both values are equal, so val2 repeats val1.
    double b = a;
    if (property_valid(&B->expression2)) {
        property_eval(&B->expression2);
        b = P2N(&B->expression2);
    }

    double lo, hi;
    if (property_valid(&B->expr_min)) {
        property_eval(&B->expr_min);
        lo = P2N(&B->expr_min);
    } else {
        // An automatic bound starts from the previous one and only widens. The record starts
        // zeroed, so with both bounds automatic the values 20, 50, 30 end with a scale of 0 to 50
        // and a val1 of 0.6.
        lo = B->min;
        if (a < lo) lo = a;
        if (b < lo) lo = b;
    }
    if (property_valid(&B->expr_max)) {
        property_eval(&B->expr_max);
        hi = P2N(&B->expr_max);
    } else {
        hi = B->max;
        if (a > hi) hi = a;
        if (b > hi) hi = b;
    }
    B->min = lo;
    B->max = hi;

    // Equal or reversed bounds give zero fractions instead of a division by zero or a flipped
    // scale.
    if (B->max > B->min) {
        B->val1 = (a - B->min) / (B->max - B->min);
        B->val2 = (b - B->min) / (B->max - B->min);
    } else {
        B->val1 = 0.0;
        B->val2 = 0.0;
    }

    if (W->class_ != nullptr && W->class_->draw != nullptr) W->class_->draw(W);
}

int widget_bar_quit(WIDGET *Self)
{
    if (Self == nullptr || Self->data == nullptr) return 0;
    WIDGET_BAR *B = (WIDGET_BAR *)Self->data;
    property_free(&B->expression1);
    property_free(&B->expression2);
    property_free(&B->expr_min);
    property_free(&B->expr_max);
    free(B);
    // With data cleared, a second quit or an update on this instance returns at once.
    Self->data = nullptr;
    return 0;
}

WIDGET_CLASS Widget_Bar = {
    "bar",
    PLACE_ROWCOL,
    widget_bar_init,
    nullptr,
    nullptr,
    widget_bar_quit,
};
