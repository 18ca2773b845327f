#include "plugins/plugin_cfg.h"

#include <stdlib.h>
#include <string.h>

#include <string>

#include "config/cfg.h"
#include "core/debug.h"
#include "expr/evaluator.h"

static void load_variable(const char *name)
{
    if (strchr(name, '.') != nullptr || strchr(name, ':') != nullptr) {
        message(0, "ignoring variable '%s' from %s: structures not allowed", name, cfg_source());
        return;
    }
    const char *expression = cfg_get_raw("Variables", name, "");
    if (expression == nullptr || *expression == '\0')
        return;

    void *tree = nullptr;
    RESULT result = {0, 0, 0.0, nullptr};
    int secret = cfg_secret(name);
    if ((secret ? CompileSecret(expression, &tree) : Compile(expression, &tree)) != 0 || Eval(tree, &result) != 0) {
        message(0, "error evaluating variable '%s' from %s", name, cfg_source());
    } else {
        SetVariable(name, &result);
        const char *text = R2S(&result);
        if (secret)
            message(2, "plugin_cfg: Variable %s = '%s'", name, MESSAGE_MASK);
        else
            message(2, "plugin_cfg: Variable %s = '%s' (%g)", name, text ? text : "", R2N(&result));
    }
    DelResult(&result);
    DelTree(tree);
}

static void load_variables()
{
    char *list = cfg_list("Variables");
    if (list == nullptr)
        return;
    for (char *p = list; *p;) {
        char *end = strchr(p, '|');
        if (end)
            *end = '\0';
        if (*p)
            load_variable(p);
        if (!end)
            break;
        p = end + 1;
    }
    free(list);
}

// A value may call cfg() itself: a key that reaches itself again would recurse forever,
// and one that calls cfg() twice would double the work at every level. Both stop here.
#define CFG_MAX_DEPTH 16
#define CFG_MAX_CALLS 256
static int Depth = 0;
static int calls = 0;  // nested calls within the outermost one
static bool Reported = false;

// cfg(a, b, ...): the value of the key a.b..., evaluated as an expression.
static void my_cfg(RESULT *result, int argc, RESULT *argv[])
{
    std::string key;
    for (int i = 0; i < argc; i++) {
        if (i > 0)
            key += '.';
        const char *part = R2S(argv[i]);
        if (part)
            key += part;
    }
    if (Depth == 0) {
        calls = 0;
        Reported = false;
    }
    if (Depth >= CFG_MAX_DEPTH || calls >= CFG_MAX_CALLS) {
        // once per outermost call: the calls still pending above would repeat it
        if (!Reported) {
            if (Depth >= CFG_MAX_DEPTH)
                message(0, "cfg(): more than %d nested calls at key '%s'", CFG_MAX_DEPTH, key.c_str());
            else
                message(0, "cfg(): more than %d calls at key '%s'", CFG_MAX_CALLS, key.c_str());
            Reported = true;
        }
        SetResult(&result, R_STRING, "");
        return;
    }
    Depth++;
    calls++;
    char *value = cfg_get(nullptr, key.c_str(), "");
    Depth--;
    SetResult(&result, R_STRING, value ? value : "");
    free(value);
}

int plugin_init_cfg()
{
    load_variables();
    return AddFunction("cfg", my_cfg);
}

void plugin_exit_cfg()
{
}
