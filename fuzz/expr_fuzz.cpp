// Compiles and evaluates arbitrary text: the parser and the evaluator must stay in
// bounds whatever they are given.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>

#include "core/debug.h"
#include "expr/evaluator.h"

namespace {

void quiet(int, const char *) {}

void fn_any(RESULT *result, int argc, RESULT **argv)
{
    std::string s;
    for (int i = 0; i < argc; i++) {
        const char *t = R2S(argv[i]);
        s += t ? t : "";
        R2N(argv[i]);
    }
    SetResult(&result, R_STRING, s.c_str());
}

void fn_one(RESULT *result, RESULT *a)
{
    double d = R2N(a) * 2;
    SetResult(&result, R_NUMBER, &d);
}

void fn_two(RESULT *result, RESULT *a, RESULT *b)
{
    CopyResult(&result, R2N(a) != 0 ? a : b);
}

void fn_none(RESULT *) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = false;
    if (!ready) {
        message_hook(quiet);
        AddFunction("any", -1, fn_any);
        AddFunction("one", 1, fn_one);
        AddFunction("two", 2, fn_two);
        AddFunction("ns::none", 0, fn_none);
        ready = true;
    }
    // no line the daemon compiles is longer than the interactive evaluator's 1023 characters
    if (size > 1023)
        size = 1023;
    std::string text(reinterpret_cast<const char *>(data), size);

    void *tree = nullptr;
    if (Compile(text.c_str(), &tree) == 0) {
        RESULT r = {0, 0, 0.0, nullptr};
        Eval(tree, &r);
        R2S(&r);
        R2N(&r);
        Eval(tree, &r);  // a second pass reuses every buffer
        DelResult(&r);
    }
    DelTree(tree);
    return 0;
}
