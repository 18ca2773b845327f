// The expression language: values, compilation into trees, evaluation,
// variables and the function registry.
#pragma once

#define R_NUMBER 1
#define R_STRING 2

typedef struct RESULT {
    int type;       // bit set: R_NUMBER, R_STRING; 0 empty
    int size;       // bytes allocated for string
    double number;
    char *string;
} RESULT;

/// type R_NUMBER: value points to a double; R_STRING: to a NUL-terminated text.
RESULT *SetResult(RESULT **result, int type, const void *value);
RESULT *CopyResult(RESULT **result, RESULT *value);
void DelResult(RESULT *result);
double R2N(RESULT *result);
char *R2S(RESULT *result);

/// Compiles into *tree (an opaque handle); 0, or -1 with *tree set to null.
int Compile(const char *expression, void **tree);
/// Evaluates into result (which the caller empties with DelResult); 0 or -1.
int Eval(void *tree, RESULT *result);
void DelTree(void *tree);

int SetVariable(const char *name, RESULT *value);
int SetVariableNumeric(const char *name, double value);
int SetVariableString(const char *name, const char *value);

/// argc 0..10: func(RESULT *result, RESULT *arg1, ...); argc -1:
/// func(RESULT *result, int argc, RESULT *argv[]). Cast the function to void(*)().
int AddFunction(const char *name, int argc, void (*func)());
void DeleteFunctions();
void DeleteVariables();
