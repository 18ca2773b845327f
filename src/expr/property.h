// Properties: a configuration key bound to its compiled expression and last value.
#pragma once
#include "expr/evaluator.h"

typedef struct PROPERTY {
    int valid;
    char *name;
    const char *expression;  // borrowed from the store (or the default)
    void *compiled;
    RESULT result;
} PROPERTY;

int property_load(const char *section, const char *name, const char *defval, PROPERTY *prop);
/// Re-evaluates; 1 when the value changed, 0 if not.
int property_eval(PROPERTY *prop);
int property_valid(PROPERTY *prop);
double P2N(PROPERTY *prop);
const char *P2S(PROPERTY *prop);
void property_free(PROPERTY *prop);
