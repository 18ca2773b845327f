// The text widget: one expression shown in a fixed-width field with prefix,
// postfix, precision and alignment (left, centre, right or marquee).
#pragma once
#include "expr/property.h"
#include "widgets/widget.h"

typedef enum : int { ALIGN_LEFT = 0,
                     ALIGN_CENTER = 1,
                     ALIGN_RIGHT = 2,
                     ALIGN_MARQUEE = 3 } TEXT_ALIGN;

typedef struct WIDGET_TEXT {
    PROPERTY prefix;
    PROPERTY postfix;
    PROPERTY value;
    PROPERTY style;
    char *string;  // the formatted value, null until the first update
    char *buffer;  // the composed field of width + 1 bytes that draw shows
    int width;
    int precision;  // 0xDEAD: no precision, the value is shown as a string
    TEXT_ALIGN align;
    int update;
    int scroll;
    int speed;
    double formatted;    // the number string was formatted from, and the room it had
    int formatted_room;  // (string is null until then)
} WIDGET_TEXT;

int widget_text_init(WIDGET *Self);
/// Timer callback (the instance): re-evaluates, re-composes and draws on change.
void widget_text_update(void *Self);
/// Timer callback (the instance): composes buffer (one marquee step) and draws.
void widget_text_scroll(void *Self);
int widget_text_quit(WIDGET *Self);
/// The composed field a draw function shows (in the display's code page), or null.
const char *widget_text_shown(const WIDGET *Self);

extern WIDGET_CLASS Widget_Text;
