/*
 * Binds an expression to a key code made of a position and an event. widget_keypad_init builds the
 * code, widget_keypad_find compares it with the one searched for, and widget_keypad_draw evaluates
 * the expression. No timer is involved: the expression runs only when draw is called.
 */
#include "widgets/widget_keypad.h"

#include <stdlib.h>
#include <strings.h>

#include <string>

#include "config/cfg.h"

// Case is ignored; null or an unknown name falls back to confirm.
static int position_value(const char *position)
{
    static const struct {
        const char *name;
        KEYPADKEY key;
    } positions[] = {
        {"up", WIDGET_KEY_UP},
        {"down", WIDGET_KEY_DOWN},
        {"left", WIDGET_KEY_LEFT},
        {"right", WIDGET_KEY_RIGHT},
        {"cancel", WIDGET_KEY_CANCEL},
    };
    if (position != nullptr) {
        for (const auto &p : positions) {
            if (strcasecmp(position, p.name) == 0)
                return p.key;
        }
    }
    return WIDGET_KEY_CONFIRM;
}

int widget_keypad_init(WIDGET *Self)
{
    std::string section = std::string("Widget:") + Self->name;
    WIDGET_KEYPAD *K = (WIDGET_KEYPAD *)calloc(1, sizeof(WIDGET_KEYPAD));
    if (K == nullptr)
        return -1;
    property_load(section.c_str(), "expression", nullptr, &K->expression);

    char *state = cfg_get(section.c_str(), "state", "pressed");
    char *position = cfg_get(section.c_str(), "position", "confirm");
    // Any state other than "released" counts as pressed.
    int event = (state != nullptr && strcasecmp(state, "released") == 0) ? WIDGET_KEY_RELEASED : WIDGET_KEY_PRESSED;
    // Positions and events use separate bits, so each sum is unique: "up" with "released" gives 1
    // + 128 = 129.
    K->key = (KEYPADKEY)(event + position_value(position));
    free(state);
    free(position);

    Self->data = K;
    return 0;
}

int widget_keypad_draw(WIDGET *Self)
{
    if (Self == nullptr || Self->data == nullptr)
        return 0;
    WIDGET_KEYPAD *K = (WIDGET_KEYPAD *)Self->data;
    property_eval(&K->expression);
    return widget_trunc(P2N(&K->expression), 0);
}

int widget_keypad_find(WIDGET *Self, void *needle)
{
    if (Self == nullptr || Self->data == nullptr || needle == nullptr)
        return -1;
    WIDGET_KEYPAD *K = (WIDGET_KEYPAD *)Self->data;
    // The whole code must match: a needle of 1, up without an event, does not find a binding
    // stored as 65.
    return (int)K->key == *(int *)needle ? 0 : -1;
}

int widget_keypad_quit(WIDGET *Self)
{
    if (Self == nullptr || Self->data == nullptr)
        return 0;
    WIDGET_KEYPAD *K = (WIDGET_KEYPAD *)Self->data;
    property_free(&K->expression);
    free(K);
    // Clearing data turns later draw and find calls into a plain 0 and -1.
    Self->data = nullptr;
    return 0;
}

WIDGET_CLASS Widget_Keypad = {"keypad", PLACE_KEYPAD, widget_keypad_init, widget_keypad_draw,
                              widget_keypad_find, widget_keypad_quit};
