/*
 * Binds a configuration key to a compiled expression and keeps its last value. Loading takes the
 * text from the configuration, or else the default, and compiles it once; each evaluation then
 * runs that tree into the same result record and reports whether the value changed. The number and
 * text readers only convert the stored result, so property_eval must run first for a current
 * value.
 */
#include "expr/property.h"
#include "core/hot.h"

#include <stdlib.h>
#include <string.h>

#include "config/cfg.h"
#include "core/debug.h"

// A property loaded before must go through property_free first, since its old pointers are
// overwritten here.
int property_load(const char *section, const char *name, const char *defval, PROPERTY *prop)
{
    // the record may hold garbage: reset without releasing anything
    prop->valid = 0;
    prop->name = nullptr;
    prop->expression = nullptr;
    prop->compiled = nullptr;
    prop->result = {0, 0, 0.0, nullptr};

    prop->name = strdup(name);
    if (prop->name == nullptr) {
        message(0, "property: cannot load '%s.%s': out of memory!", section, name);
        return -1;
    }

    const char *text = cfg_get_raw(section, name, nullptr);
    if (text != nullptr) {
        prop->valid = 1;
    } else {
        if (defval != nullptr && *defval != '\0')
            message(2, "property: Notice: using default value <%s> for property '%s.%s'", defval, section, name);
        text = defval;
    }
    // The pointer is kept without a copy, so a default must outlive the property's use of it.
    prop->expression = text;

    return Compile(text, &prop->compiled);
}

HOT int property_eval(PROPERTY *prop)
{
    // Taken before EvalCompare, which overwrites the record in place.
    int old_type = prop->result.type;
    int old_size = prop->result.size;
    double old_number = prop->result.number;
    bool had_text = prop->result.string != nullptr;

    int same_text = 0;
    EvalCompare(prop->compiled, &prop->result, &same_text);

    const RESULT *now = &prop->result;
    int changed;
    if ((old_type & R_NUMBER) && (now->type & R_NUMBER))
        changed = old_number != now->number;  // NaN never equals, so it counts as a change
    else
        changed = 1;

    // Equal text overrides a differing number: 1 to 2 with the same text gives 0. If the sizes
    // differ, the number's verdict stands.
    if ((old_type & R_STRING) && (now->type & R_STRING) && old_size == now->size) {
        bool new_text = now->string != nullptr;
        if (had_text && new_text) {
            // a text of the same size went into the old one's buffer, compared there
            changed = changed && !same_text;
        } else if (!had_text && !new_text) {
            changed = 0;
        }
    }
    return changed;
}

// Stays 0 when the default was used, even if it compiled.
int property_valid(PROPERTY *prop)
{
    return prop->valid;
}

double P2N(PROPERTY *prop)
{
    if (prop == nullptr) {
        message(0, "Property: internal error: NULL property");
        return 0.0;
    }
    return R2N(&prop->result);
}

// The text belongs to the result, so the next property_eval may overwrite it.
const char *P2S(PROPERTY *prop)
{
    if (prop == nullptr) {
        message(0, "Property: internal error: NULL property");
        return nullptr;
    }
    // a value-less result (a function that set none) reads as the empty text
    const char *s = R2S(&prop->result);
    return s ? s : "";
}

void property_free(PROPERTY *prop)
{
    free(prop->name);
    prop->name = nullptr;
    prop->expression = nullptr;
    DelTree(prop->compiled);
    prop->compiled = nullptr;
    DelResult(&prop->result);
}
