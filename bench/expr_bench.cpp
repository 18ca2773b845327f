// What one widget update costs in the expression language: evaluating compiled
// trees, and a property's re-evaluation with its change test.
#include <benchmark/benchmark.h>

#include <string.h>

#include "expr/evaluator.h"
#include "expr/property.h"

namespace {

// Measures the expression evaluator at three levels: compiling a text, evaluating a compiled tree,
// and evaluating through a property. The loops set the variables first, compile once outside the
// timing and then repeat the evaluation; only the compile benchmark builds and deletes a tree in
// each iteration. An expression that does not compile aborts the program.
void *compile(const char *expr)
{
    void *tree = nullptr;
    if (Compile(expr, &tree) != 0)
        abort();
    return tree;
}

void set_vars()
{
    // With these values a*2 + b is 5, so the conditional takes its 'x' branch, and the arithmetic
    // expression gives 1.1.
    SetVariableNumeric("a", 1.5);
    SetVariableNumeric("b", 2);
    SetVariableNumeric("c", 7);
}

void eval_loop(benchmark::State &state, const char *expr)
{
    set_vars();
    void *tree = compile(expr);
    RESULT r = {0, 0, 0.0, nullptr};
    for (auto _ : state) {
        Eval(tree, &r);
        benchmark::DoNotOptimize(r.type);
    }
    DelResult(&r);
    DelTree(tree);
}

void BM_EvalConditional(benchmark::State &state)
{
    eval_loop(state, "a*2 + b > 3 ? 'x' : 'y'");
}
BENCHMARK(BM_EvalConditional);

// ten nodes: five leaves, a sign and four operators
void BM_EvalArithmetic10(benchmark::State &state)
{
    eval_loop(state, "-a + 2 * b - c / 5");
}
BENCHMARK(BM_EvalArithmetic10);

void BM_EvalConcat(benchmark::State &state)
{
    eval_loop(state, "'CPU ' . c . '%'");
}
BENCHMARK(BM_EvalConcat);

void prop_loop(benchmark::State &state, const char *expr)
{
    set_vars();
    // The property takes the compiled tree, so there is no DelTree here; property_free is the only
    // release.
    PROPERTY p = {1, strdup("expression"), expr, compile(expr), {0, 0, 0.0, nullptr}};
    // The variables stay constant, so after the first pass this times a re-evaluation whose value
    // has not changed.
    for (auto _ : state)
        benchmark::DoNotOptimize(property_eval(&p));
    property_free(&p);
}

void BM_PropertyConditional(benchmark::State &state)
{
    prop_loop(state, "a*2 + b > 3 ? 'x' : 'y'");
}
BENCHMARK(BM_PropertyConditional);

void BM_PropertyArithmetic10(benchmark::State &state)
{
    prop_loop(state, "-a + 2 * b - c / 5");
}
BENCHMARK(BM_PropertyArithmetic10);

void BM_CompileConditional(benchmark::State &state)
{
    set_vars();
    for (auto _ : state) {
        void *tree = compile("a*2 + b > 3 ? 'x' : 'y'");
        DelTree(tree);
    }
}
BENCHMARK(BM_CompileConditional);

}  // namespace
