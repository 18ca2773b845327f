// The expression language: values, compilation into trees, evaluation,
// variables and the function registry.
#pragma once
#include <type_traits>

#define R_NUMBER 1
#define R_STRING 2

typedef struct RESULT {
    int type;  // bit set: R_NUMBER, R_STRING; 0 empty
    int size;  // bytes allocated for string
    double number;
    char *string;
} RESULT;

/// type R_NUMBER: value points to a double; R_STRING: to a NUL-terminated text.
RESULT *SetResult(RESULT **result, int type, const void *value);
RESULT *CopyResult(RESULT **result, RESULT *value);
void DelResult(RESULT *result);
double R2N(RESULT *result);
/// Text owned by the record; null for an empty record (type 0).
char *R2S(RESULT *result);

/// Compiles into *tree (an opaque handle); 0, or -1 with *tree set to null.
int Compile(const char *expression, void **tree);
/// Compile for the value of a secret key: its messages show MESSAGE_MASK in place of the text.
int CompileSecret(const char *expression, void **tree);
/// Evaluates into result (which the caller empties with DelResult); 0 or -1.
int Eval(void *tree, RESULT *result);
/// Eval that also tells, in *same_text, whether the new text went into the buffer of the
/// old one (a text of the same size) and equals it: callers that only want to know
/// whether the text changed need no copy of the old one.
int EvalCompare(void *tree, RESULT *result, int *same_text);
void DelTree(void *tree);

int SetVariable(const char *name, RESULT *value);
int SetVariableNumeric(const char *name, double value);
int SetVariableString(const char *name, const char *value);

/// argc 0..10: func(RESULT *result, RESULT *arg1, ...); argc -1:
/// func(RESULT *result, int argc, RESULT *argv[]). Plugins use the overload below that
/// takes the count from the function's type.
/// 0, or -1 after a message when the count is out of range or memory runs out.
int AddFunction(const char *name, int argc, void (*func)());

/// The same without a cast at the call site: AddFunction("x", 1, my_x) with
/// void my_x(RESULT *result, RESULT *arg), or with my_any(RESULT *, int, RESULT *argv[]).
template <typename... A>
inline int AddFunction(const char *name, int argc, void (*func)(RESULT *, A...))
{
    static_assert(((std::is_same_v<A, RESULT *> && ...) && sizeof...(A) <= 10) ||
                      std::is_same_v<void (*)(RESULT *, A...), void (*)(RESULT *, int, RESULT **)>,
                  "an expression function takes RESULT pointers only, or (RESULT *, int, RESULT **)");
    return AddFunction(name, argc, reinterpret_cast<void (*)()>(func));
}

/// The count taken from the signature: AddFunction("x", my_x) registers my_x(RESULT *, RESULT *)
/// with one argument, my_any(RESULT *, int, RESULT *argv[]) with any number.
template <typename... A>
inline int AddFunction(const char *name, void (*func)(RESULT *, A...))
{
    constexpr bool any = std::is_same_v<void (*)(RESULT *, A...), void (*)(RESULT *, int, RESULT **)>;
    return AddFunction(name, any ? -1 : (int)sizeof...(A), func);
}
void DeleteFunctions();
void DeleteVariables();
