/*
 * Shows a text or number between a prefix and a postfix in a field of fixed width.
 * widget_text_update, run by a timer, evaluates the properties and stores the new value text in
 * T->string; widget_text_scroll lays prefix, value and postfix out in T->buffer and draws. For
 * fixed alignments the update calls the layout itself when something changed, while a marquee has
 * a second timer that lays out and moves on one step per tick. Lengths are counted after
 * conversion to the display's code page, where one byte is one character.
 */
#include "widgets/widget_text.h"
#include "core/hot.h"

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config/cfg.h"
#include "core/debug.h"
#include "core/number.h"
#include "core/timer.h"
#include "widgets/charmap.h"

// Lies outside the 0 to 80 accepted for precision, so no configured value can be mistaken for it.
// It selects showing the value as text instead of formatting a number.
#define NO_PRECISION 0xDEAD

// Text as the display shows it: one byte per character in the display's code page.
static std::string shown(const char *s)
{
    return charmap_convert(charmap_selected(), s ? s : "");
}

// The room for the value, never negative: width 10 with a prefix of 4 and a postfix of 3 leaves 3.
static int avail_room(const std::string &prefix, const std::string &postfix, int width)
{
    long avail = (long)width - (long)prefix.size() - (long)postfix.size();
    return avail < 0 ? 0 : (int)avail;
}

HOT static std::string print_fixed(double value, int precision)
{
    // precision is at most 80, so even the largest double fits
    if (precision < 0) precision = 0;
    // A sign, 309 integer digits, the point and 80 decimals make 391 characters, which buf holds.
    if (precision > 80) precision = 80;
    char buf[512];
    int size = number_fixed(buf, sizeof(buf), value, precision);
    if (size < 0) return std::string();
    if (size >= (int)sizeof(buf)) size = (int)sizeof(buf) - 1;
    return std::string(buf, (size_t)size);
}

// Drops decimals until the number fits; asterisks when even that is not enough.
static std::string format_number(double value, int precision, int avail)
{
    std::string text = print_fixed(value, precision);
    int size = (int)text.size();
    if (size <= avail) return text;
    if (precision > 0) {
        int excess = size - avail;
        // Enough decimals to spare: 3.14159 with precision 5 in 4 cells is 3 too long, so
        // precision 2 gives 3.14.
        if (precision > excess) {
            precision -= excess;
            size = avail;
        } else if (precision == excess) {
            // Without decimals the point goes too, so the text ends one short of the room: 12.34
            // in 3 cells becomes 12.
            precision = 0;
            size = avail - 1;
        } else {
            // Takes off all decimals and the point. That suffices for 12.34 in 2 cells, but 1234.5
            // in 3 cells still needs 4 and ends as asterisks.
            size -= precision + 1;
            precision = 0;
        }
        if (size <= avail) {
            text = print_fixed(value, precision);
            // a rounding carry (99.96 -> 100.0) can make it longer than planned
            if (size < 0) size = 0;
            if ((int)text.size() > size) {
                // cutting must never drop integer digits: 9999.7 would show as 1000
                size_t point = text.find('.');
                int digits = (int)(point == std::string::npos ? text.size() : point);
                // 9999.7 in 4 cells rounds to 10000, five digits, and becomes ****. 99.7 in 3
                // cells was planned as two digits but rounds to 100, which fits and is kept whole.
                if (digits > avail) return std::string((size_t)avail, '*');
                text.resize((size_t)(digits > size ? digits : size));
            }
            return text;
        }
    }
    return std::string((size_t)avail, '*');
}

int widget_text_init(WIDGET *Self)
{
    if (Self == nullptr) return 0;
    std::string section = std::string("Widget:") + Self->name;
    const char *sec = section.c_str();

    WIDGET_TEXT *T = (WIDGET_TEXT *)calloc(1, sizeof(WIDGET_TEXT));
    if (T == nullptr) {
        message(0, "widget %s: out of memory", sec);
        return -1;
    }
    property_load(sec, "prefix", nullptr, &T->prefix);
    property_load(sec, "expression", "", &T->value);
    property_load(sec, "postfix", nullptr, &T->postfix);
    property_load(sec, "style", nullptr, &T->style);
    if (!property_valid(&T->value)) message(0, "Warning: widget %s has no expression", sec);

    T->width = 10;
    cfg_number(sec, "width", 10, 0, 0x7fffffff, &T->width);
    // the field is allocated and filled whole on every update: never wider than the layout
    long most = widget_max_length(Self, 1);
    if (T->width > most) {
        message(0, "widget %s: width %d is beyond the layout's maximum, using %ld", sec, T->width, most);
        T->width = (int)most;
    }
    T->precision = NO_PRECISION;
    cfg_number(sec, "precision", NO_PRECISION, 0, 80, &T->precision);

    char *align = cfg_get(sec, "align", "L");
    char first = (align != nullptr && align[0] != '\0') ? align[0] : '\0';
    if (first >= 'a' && first <= 'z') first = (char)(first - 'a' + 'A');
    switch (first) {
    case 'L': T->align = ALIGN_LEFT; break;
    case 'C': T->align = ALIGN_CENTER; break;
    case 'R': T->align = ALIGN_RIGHT; break;
    case 'M': T->align = ALIGN_MARQUEE; break;
    default:
        message(0, "widget %s has unknown alignment '%s', using 'Left'", sec, align ? align : "");
        T->align = ALIGN_LEFT;
        break;
    }
    free(align);

    T->update = 1000;
    cfg_number(sec, "update", 1000, 0, 0x7fffffff, &T->update);
    // 0 is left alone because it means a single update; 1 to 9 are raised to 10.
    if (T->update > 0 && T->update < 10) T->update = 10;

    T->speed = 500;
    if (T->align == ALIGN_MARQUEE) cfg_number(sec, "speed", 500, 10, 0x7fffffff, &T->speed);

    // One byte more than the width for the terminating NUL. The buffer is not resized later, so
    // width must not change after this.
    T->buffer = (char *)malloc((size_t)T->width + 1);
    if (T->buffer == nullptr) {
        message(0, "widget %s: field of width %d could not be allocated", sec, T->width);
        // Self->data has not been set yet, so everything loaded so far is released here;
        // widget_text_quit would find nothing to free.
        property_free(&T->prefix);
        property_free(&T->value);
        property_free(&T->postfix);
        property_free(&T->style);
        free(T);
        return -1;
    }
    T->buffer[0] = '\0';
    Self->data = T;

    // The last argument makes the timer one-shot when update is 0: the text is evaluated once and
    // then stays.
    timer_add(widget_text_update, Self, T->update, T->update == 0);
    if (T->align == ALIGN_MARQUEE) timer_add(widget_text_scroll, Self, T->speed, 0);
    return 0;
}

// The value as text: shown as it is, or formatted as a number into the room left by
// prefix and postfix (*formatted false: the number and room are those of the last text).
HOT static std::string value_text(WIDGET_TEXT *T, bool *formatted, double *number, int *avail)
{
    // number and avail keep the caller's zeros here, and formatted stays true, so the text is
    // compared on each update.
    if (T->precision == NO_PRECISION) return shown(P2S(&T->value));
    *avail = avail_room(shown(P2S(&T->prefix)), shown(P2S(&T->postfix)), T->width);
    *number = P2N(&T->value);
    // formatting costs more than the rest of an update: only for a new number or room
    if (T->string != nullptr && *avail == T->formatted_room && std::bit_cast<uint64_t>(*number) == std::bit_cast<uint64_t>(T->formatted)) {
        *formatted = false;
        // Comparing bits lets an unchanged NaN count as the same number, which == would not. The
        // test for a stored string makes the first update format even a 0 that equals the zeroed
        // record.
        return std::string();
    }
    return format_number(*number, T->precision, *avail);
}

HOT void widget_text_update(void *Self)
{
    WIDGET *W = (WIDGET *)Self;
    if (W == nullptr || W->data == nullptr) return;
    WIDGET_TEXT *T = (WIDGET_TEXT *)W->data;

    int changed = 0;
    changed += property_eval(&T->prefix);
    changed += property_eval(&T->postfix);
    changed += property_eval(&T->style);
    // Its result is not counted in changed, because the finished text decides: with precision 1,
    // going from 2.01 to 2.02 causes no redraw.
    property_eval(&T->value);

    bool formatted = true;
    double number = 0;
    int avail = 0;
    std::string text = value_text(T, &formatted, &number, &avail);

    if (formatted) {
        bool stored = T->string != nullptr && strcmp(T->string, text.c_str()) == 0;
        if (!stored) {
            // Copied before the old text is freed, so a failed strdup leaves the previous text on
            // show.
            char *copy = strdup(text.c_str());
            if (copy != nullptr) {
                free(T->string);
                T->string = copy;
                changed++;
                stored = true;
            }
        }
        // Number and room are recorded only when T->string matches them. After a failed copy they
        // stay old, so the next update formats again.
        if (stored) {
            T->formatted = number;
            T->formatted_room = avail;
        }
    }
    if (changed == 0) return;

    T->scroll = 0;
    // The marquee's own timer draws the new text; calling the layout here would add an extra step.
    if (T->align == ALIGN_MARQUEE) return;
    widget_text_scroll(W);
}

HOT void widget_text_scroll(void *Self)
{
    WIDGET *W = (WIDGET *)Self;
    if (W == nullptr || W->data == nullptr) return;
    WIDGET_TEXT *T = (WIDGET_TEXT *)W->data;

    std::string prefix = shown(P2S(&T->prefix));
    std::string postfix = shown(P2S(&T->postfix));
    const char *value = T->string ? T->string : "";
    long width = T->width;
    long avail = avail_room(prefix, postfix, T->width);
    long len = (long)strlen(value);
    long postlen = (long)postfix.size();

    long pad = 0;
    switch (T->align) {
    case ALIGN_LEFT: pad = 0; break;
    case ALIGN_CENTER:
        // An odd remainder goes to the right: 5 characters in 10 cells get 2 blanks before and 3
        // after. Text longer than the room starts at its first character.
        pad = (avail - len) / 2;
        if (pad < 0) pad = 0;
        break;
    case ALIGN_RIGHT:
        pad = avail - len;
        if (pad < 0) pad = 0;
        break;
    case ALIGN_MARQUEE:
        // pad starts at the full room and shrinks by one per tick; once negative, it counts the
        // characters already gone on the left. With room 5 and length 3 it runs from 5 to -2,
        // eight steps, then starts over.
        pad = avail - T->scroll;
        T->scroll++;
        if ((long)T->scroll >= avail + len) T->scroll = 0;
        break;
    }

    char *buf = T->buffer;
    long pos = 0;
    for (size_t i = 0; i < prefix.size() && pos < width; i++) buf[pos++] = prefix[i];
    for (long k = 0; k < pad && pos < width; k++) buf[pos++] = ' ';
    for (long i = pad < 0 ? -pad : 0; i < len && pos < width; i++) buf[pos++] = value[i];
    while (pos < width - postlen) buf[pos++] = ' ';
    // Gets only the cells still free: a text value that fills the field leaves none for the
    // postfix.
    for (size_t i = 0; i < postfix.size() && pos < width; i++) buf[pos++] = postfix[i];
    // Each loop stops at width, so pos is at most width and the NUL fits the extra byte.
    buf[pos] = '\0';

    if (W->class_ != nullptr && W->class_->draw != nullptr) W->class_->draw(W);
}

int widget_text_quit(WIDGET *Self)
{
    if (Self == nullptr || Self->data == nullptr) return 0;
    WIDGET_TEXT *T = (WIDGET_TEXT *)Self->data;
    property_free(&T->prefix);
    property_free(&T->postfix);
    property_free(&T->value);
    property_free(&T->style);
    free(T->string);
    free(T->buffer);
    free(T);
    Self->data = nullptr;
    return 0;
}

// The pointer belongs to the widget: each layout overwrites the text and widget_text_quit frees
// it. It is empty before the first layout and null without a record.
const char *widget_text_shown(const WIDGET *Self)
{
    const WIDGET_TEXT *T = Self ? (const WIDGET_TEXT *)Self->data : nullptr;
    return T ? T->buffer : nullptr;
}

WIDGET_CLASS Widget_Text = {
    "text",
    PLACE_ROWCOL,
    widget_text_init,
    nullptr,
    nullptr,
    widget_text_quit,
};
