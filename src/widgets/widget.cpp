/*
 * Keeps a table of widget classes and a table of widget instances, and connects the two. Classes
 * are registered first; widget_add then reads a widget's section, looks up its class by name,
 * fills a slot and hands it to the class's init. Instances point into the class table, which
 * registering may move, so registration has to be finished before the first widget is added.
 * widget_unregister tears both tables down and resets them to empty.
 */
#include "widgets/widget.h"

#include <errno.h>
#include <limits.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "config/cfg.h"
#include "core/debug.h"

static WIDGET_CLASS *Classes = nullptr;
static int nClasses = 0;

// Room for exactly MAX_WIDGETS, allocated once and never moved: parents point into it.
static WIDGET *Widgets = nullptr;
static int nWidgets = 0;

// Ignores case, so class 'Text' in the configuration finds "text". The result points into Classes
// and holds only until the next registration.
static WIDGET_CLASS *find_class(const char *name)
{
    for (int i = 0; i < nClasses; i++) {
        if (strcasecmp(Classes[i].name, name) == 0)
            return &Classes[i];
    }
    return nullptr;
}

int widget_register(WIDGET_CLASS *widget)
{
    if (find_class(widget->name) != nullptr) {
        message(0, "internal error: widget '%s' already exists!", widget->name);
        return -1;
    }
    // The result goes into a local first: when realloc fails, Classes still points to the old,
    // intact table.
    WIDGET_CLASS *classes = (WIDGET_CLASS *)realloc(Classes, sizeof(WIDGET_CLASS) * (nClasses + 1));
    if (classes == nullptr) {
        message(0, "internal error: allocation of widget class '%s' failed: %s", widget->name, strerror(errno));
        return -1;
    }
    Classes = classes;
    // The struct is copied, so a function pointer such as draw must be set before registering;
    // later changes to the caller's struct do not reach the table. The name string itself stays
    // shared.
    Classes[nClasses++] = *widget;
    return 0;
}

void widget_unregister()
{
    // quit runs while the name, the class entry and the other slots still exist; the tables are
    // freed only after the last one.
    for (int i = 0; i < nWidgets; i++) {
        WIDGET *w = &Widgets[i];
        if (w->class_ && w->class_->quit)
            w->class_->quit(w);
        free(w->name);
        w->name = nullptr;
    }
    free(Widgets);
    Widgets = nullptr;
    nWidgets = 0;
    free(Classes);
    Classes = nullptr;
    nClasses = 0;
}

// Returns 1 only for a colour that parsed. A missing, empty or illegal one gives 0 and an all-zero
// C, so callers test the result, not the channels.
int widget_color(const char *section, const char *name, const char *key, RGBA *C)
{
    C->R = C->G = C->B = C->A = 0;
    char *color = cfg_get(section, key, nullptr);
    if (color == nullptr || *color == '\0') {
        free(color);
        return 0;
    }
    if (color2RGBA(color, C) < 0) {
        message(0, "widget '%s': ignoring illegal %s color '%s'", name, key, color);
        C->R = C->G = C->B = C->A = 0;
        free(color);
        return 0;
    }
    free(color);
    return 1;
}

// Every check that can return -1 comes before nWidgets grows, so a refused widget takes no slot.
int widget_add(const char *name, int type, int layer, int row, int col)
{
    std::string section = std::string("Widget:") + name;

    char *class_name = cfg_get(section.c_str(), "class", nullptr);
    if (class_name == nullptr || *class_name == '\0') {
        message(0, "error: widget '%s' has no class!", name);
        char *list = cfg_list(section.c_str());
        if (list != nullptr && *list == '\0') {
            char *names = cfg_names("Widget");
            message(0, "widget '%s' is not defined in %s: the widgets there are %s", name, cfg_source(),
                    names ? names : "");
            free(names);
        } else {
            message(0, "widget '%s' needs a class key, e.g. class 'text'", name);
        }
        free(list);
        free(class_name);
        return -1;
    }

    RGBA fg, bg;
    int fg_valid = widget_color(section.c_str(), name, "foreground", &fg);
    int bg_valid = widget_color(section.c_str(), name, "background", &bg);

    WIDGET_CLASS *Class = find_class(class_name);
    if (Class == nullptr) {
        message(0, "widget '%s': class '%s' not supported", name, class_name);
        free(class_name);
        return -1;
    }
    if (Class->type != type) {
        message(0, "widget '%s': class '%s' not applicable", name, class_name);
        free(class_name);
        return -1;
    }
    free(class_name);

    if (Widgets == nullptr) {
        Widgets = (WIDGET *)calloc(MAX_WIDGETS, sizeof(WIDGET));
        if (Widgets == nullptr) {
            message(0, "internal error: allocation of widget buffer failed: %s", strerror(errno));
            return -1;
        }
    }
    if (nWidgets >= MAX_WIDGETS) {
        message(0, "internal error: widget buffer full!");
        return -1;
    }

    // The search runs from the start, so a third placement of a name gets the first one as its
    // parent, not the second.
    WIDGET *parent = nullptr;
    for (int i = 0; i < nWidgets; i++) {
        if (strcmp(Widgets[i].name, name) == 0) {
            parent = &Widgets[i];
            break;
        }
    }

    char *copy = strdup(name);
    if (copy == nullptr) {
        message(0, "internal error: allocation of widget buffer failed: %s", strerror(errno));
        return -1;
    }
    WIDGET *w = &Widgets[nWidgets++];
    memset(w, 0, sizeof(*w));
    w->name = copy;
    w->class_ = Class;
    w->parent = parent;
    w->fg_color = fg;
    w->bg_color = bg;
    w->fg_valid = fg_valid;
    w->bg_valid = bg_valid;
    w->layer = layer;
    w->row = row;
    w->col = col;
    if (Class->init)
        Class->init(w);
    return 0;
}

// Returns the first match in the order of adding; a class's find reports a match with 0, and
// classes without find are passed over.
WIDGET *widget_find(int type, void *needle)
{
    for (int i = 0; i < nWidgets; i++) {
        WIDGET *w = &Widgets[i];
        if (w->class_->type == type && w->class_->find != nullptr && w->class_->find(w, needle) == 0)
            return w;
    }
    return nullptr;
}

int widget_trunc(double value, int nan_value)
{
    if (isnan(value))
        return nan_value;
    value = trunc(value);
    // Clamping comes before the cast because converting an out-of-range double to int is
    // undefined: 3e9 gives INT_MAX, -2.7 gives -2.
    if (value >= (double)INT_MAX)
        return INT_MAX;
    if (value <= (double)INT_MIN)
        return INT_MIN;
    return (int)value;
}
