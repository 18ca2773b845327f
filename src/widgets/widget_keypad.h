// The keypad widget: binds an expression to one key of a display keypad and an
// event (press or release). A key-reading driver finds the binding with
// widget_find(PLACE_KEYPAD, &code) and runs it with the class's draw function.
#pragma once
#include "expr/property.h"
#include "widgets/widget.h"

typedef enum : int {
    WIDGET_KEY_UP = 1,
    WIDGET_KEY_DOWN = 2,
    WIDGET_KEY_LEFT = 4,
    WIDGET_KEY_RIGHT = 8,
    WIDGET_KEY_CONFIRM = 16,
    WIDGET_KEY_CANCEL = 32,
    WIDGET_KEY_PRESSED = 64,
    WIDGET_KEY_RELEASED = 128
} KEYPADKEY;

typedef struct WIDGET_KEYPAD {
    PROPERTY expression;
    KEYPADKEY key;  // one position value plus one event value
} WIDGET_KEYPAD;

int widget_keypad_init(WIDGET *Self);
/// Runs the binding: evaluates the expression, returns its value truncated to an int.
int widget_keypad_draw(WIDGET *Self);
/// 0 when the instance is bound to the key code *(int *)needle, else -1.
int widget_keypad_find(WIDGET *Self, void *needle);
int widget_keypad_quit(WIDGET *Self);

extern WIDGET_CLASS Widget_Keypad;
