/*
 * Compiles expression texts into trees, evaluates the trees into RESULT records, and compares the
 * rendered records, return codes and captured messages with what is expected. run() does this for
 * one expression and releases the tree and record; tests that evaluate a tree twice or look at the
 * buffer call Compile and Eval themselves and must do the releasing. The fixture registers small
 * functions that echo their arguments, so the way arguments are passed shows in the result.
 * Variables live outside the trees and the fixture does not clear them, so one expression sees
 * what an earlier one assigned. The Result tests exercise the records alone, without the parser.
 */
#include "expr/evaluator.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "support/messages.h"

namespace {

// The value as the interactive evaluator prints it; "FAIL" when it does not compile.
std::string show(const RESULT &r)
{
    // snprintf cuts at 511 characters, so an expected text must stay shorter than that, quotes
    // included.
    char buf[512];
    switch (r.type) {
    // %g keeps six significant digits, so expected numbers must be written that way.
    case R_NUMBER: snprintf(buf, sizeof(buf), "%g", r.number); break;
    case R_STRING: snprintf(buf, sizeof(buf), "'%s'", r.string); break;
    case R_NUMBER | R_STRING: snprintf(buf, sizeof(buf), "'%s' (%g)", r.string, r.number); break;
    // Reached by type 0, the record of a function that set no value; it shows as "type 0",
    // distinct from the empty string "''".
    default: snprintf(buf, sizeof(buf), "type %d", r.type); break;
    }
    return buf;
}

// Compiles, evaluates, renders and releases one expression. Eval's return code is not checked
// here; a test that cares passes eval_rc, which stays untouched when compilation fails.
std::string run(const std::string &expr, int *eval_rc = nullptr)
{
    void *tree = nullptr;
    if (Compile(expr.c_str(), &tree) != 0) {
        // A failed compilation must leave no tree behind, because nothing is released on this
        // path.
        EXPECT_EQ(tree, nullptr);
        return "FAIL";
    }
    // All zero is the empty state of a record: no type, no buffer.
    RESULT r = {0, 0, 0.0, nullptr};
    int rc = Eval(tree, &r);
    if (eval_rc)
        *eval_rc = rc;
    // The text has to be built before DelResult, since show() reads r.string.
    std::string out = show(r);
    DelResult(&r);
    DelTree(tree);
    return out;
}

// "v12" and the like, without string concatenation (g++ 12 warns wrongly about it)
std::string numbered(const char *prefix, int i)
{
    char buf[32];
    snprintf(buf, sizeof(buf), "%s%d", prefix, i);
    return buf;
}

std::string text_of(RESULT *r)
{
    // R2S gives null for a record without value, which std::string must not be built from. It also
    // stores the text in the record, so an argument that was a number carries both forms
    // afterwards.
    const char *s = R2S(r);
    return s ? s : "<null>";
}

// Test functions: each shows what it received.
void fn_args(RESULT *result, int argc, RESULT **argv)
{
    // Puts the count in front of the arguments, so args(1,'b') gives "n=2:1,b" and a dropped or
    // extra argument is visible.
    std::string s = "n=";
    s += std::to_string(argc);
    s += ":";
    for (int i = 0; i < argc; i++) {
        if (i)
            s += ",";
        s += text_of(argv[i]);
    }
    // SetResult takes the address of the pointer because it allocates a record when the pointer is
    // null. Here the record exists and is filled in place; the text has to be copied, as s ends
    // with this function.
    SetResult(&result, R_STRING, s.c_str());
}

void fn_one(RESULT *result, RESULT *a)
{
    std::string s = "<";
    s += text_of(a);
    s += ">";
    SetResult(&result, R_STRING, s.c_str());
}

void fn_two(RESULT *result, RESULT *a, RESULT *b)
{
    std::string s = "<";
    s += text_of(a);
    s += "|";
    s += text_of(b);
    s += ">";
    SetResult(&result, R_STRING, s.c_str());
}

void fn_ten(RESULT *result, RESULT *a1, RESULT *a2, RESULT *a3, RESULT *a4, RESULT *a5, RESULT *a6,
            RESULT *a7, RESULT *a8, RESULT *a9, RESULT *a10)
{
    // Reads the arguments as decimal digits, so their order matters: 1,2,...,9,0 gives 1234567890,
    // and two swapped arguments would change the number.
    double sum = 0;
    RESULT *all[] = {a1, a2, a3, a4, a5, a6, a7, a8, a9, a10};
    for (int i = 0; i < 10; i++)
        sum = sum * 10 + R2N(all[i]);
    // Returned as text because show() would print the number through %g as 1.23457e+09. The cast
    // drops the decimals that to_string would add to a double.
    SetResult(&result, R_STRING, std::to_string((long long)sum).c_str());
}

// Leaves the record as it was handed over, which is how a function without value looks to the
// evaluator.
void fn_none(RESULT *) {}

// Counts calls across evaluations; SetUp resets it so that each test sees a first call again.
int once_calls = 0;
void fn_once(RESULT *result)
{
    // sets a value on its first call only
    if (once_calls++ == 0) {
        double d = 42;
        SetResult(&result, R_NUMBER, &d);
    }
}

void fn_both(RESULT *result)
{
    // a value carrying number and text, as a function that reads its own result would leave
    double d = 5;
    SetResult(&result, R_NUMBER, &d);
    // R2S converts in place: the text is added beside the number and the type becomes R_NUMBER |
    // R_STRING, which is 3.
    R2S(result);
}

class Evaluator : public ::testing::Test {
protected:
    void SetUp() override
    {
        // counts taken from the signatures: the cases below show what each one receives
        AddFunction("args", fn_args);
        AddFunction("one", fn_one);
        AddFunction("two", fn_two);
        AddFunction("ten", fn_ten);
        AddFunction("none", fn_none);
        AddFunction("once", fn_once);
        AddFunction("both", fn_both);
        once_calls = 0;
    }
};

// An expression and the text show() gives for its result: strings in quotes, numbers bare.
struct Case {
    const char *expr;
    const char *shown;
};

}  // namespace

TEST_F(Evaluator, OperatorsPrecedenceAndConversions)
{
    // Operands are chosen so that another grouping gives another value. 2^3^2 is (2^3)^2 = 64,
    // where right association would give 512; -2^2 is (-2)^2 = 4; 1 | 0 & 0 is 1 because & binds
    // tighter, while plain left to right would give 0. 1+2 . 3 joins 3 and 3 to '33'. Blanks
    // matter around the dot: 1.2 is a number, 1 . 2 joins two.
    const Case cases[] = {
        // precedence and associativity
        {"1+2*3", "7"},
        {"(1+2)*3", "9"},
        {"10-4-3", "3"},
        {"24/4/2", "3"},
        {"2^3^2", "64"},
        {"-2^2", "4"},
        {"-(-1)", "1"},
        {"1 - -1", "2"},
        {"+3", "3"},
        {"2*3^2", "18"},
        {"1 < 2 == 1", "1"},
        {"1 | 0 & 0", "1"},
        {"0 & 1 | 1", "1"},
        {"1 + 1 > 1 ? 'big' : 'small'", "'big'"},
        {"0 ? 1 : 2", "2"},
        {"1;2;3", "3"},
        {"3 > 2 ? 'x' : 'y'", "'x'"},
        // concatenation binds like + and -
        {"1 . 2", "'12'"},
        {"1.2", "1.2"},
        {".5 + 1.", "1.5"},
        {"'a' . 'b'", "'ab'"},
        {"1+2 . 3", "'33'"},
        {"'x' . 2*3", "'x6'"},
        {"'3' + 4", "7"},
        {"'3' . 4", "'34'"},
        {"0.1 . ''", "'0.1'"},
        {"1000000 . ''", "'1e+06'"},
        {"'abc", "'abc'"},
        {"1 ''", "1"},
        // texts compare by their numeric value
        {"'abc' == 'xyz'", "1"},
        {"'10' > '9'", "1"},
        {"'1e3' + 0", "1000"},
        {"' 0x10' + 0", "16"},
        {"'2.5kB' * 2", "5"},
        {"-'5'", "-5"},
        {"2 <= 2", "1"},
        {"3 >= 4", "0"},
        {"1 != 1", "0"},
        {"!0", "1"},
        {"!5", "0"},
        // division and remainder
        {"7/2", "3.5"},
        {"-7%3", "-1"},
        {"7.5%2", "1.5"},
        {"2^0.5 > 1.41", "1"},
        // NaN: equal to nothing, non-zero as truth
        {"'nan' + 0", "nan"},
        {"'nan' == 'nan'", "0"},
        {"'nan' != 1", "1"},
        {"'nan' < 1", "0"},
        {"'nan' >= 1", "0"},
        {"!'nan'", "0"},
        {"'nan' ? 'y' : 'z'", "'y'"},
        {"'nan' & 1", "1"},
        {"'nan' | 0", "1"},
        {"0 | 0", "0"},
        {"1 & 0", "0"},
        // names
        {"proc_stat::cpu", "''"},
        {"undefined_so_far", "''"},
    };
    for (const Case &c : cases) {
        MessageCapture cap;
        EXPECT_EQ(run(c.expr), c.shown) << c.expr;
        // Even odd input such as an unterminated string or a text with trailing letters must pass
        // without any message.
        EXPECT_EQ(cap.texts(), std::vector<std::string>{}) << c.expr;
    }
}

TEST_F(Evaluator, DivisionByZeroWarnsOnEveryEvaluation)
{
    // The last case has a negative zero as divisor, which must count as zero too.
    for (const char *expr : {"1/0", "5%0", "1/-0"}) {
        MessageCapture cap;
        void *tree = nullptr;
        ASSERT_EQ(Compile(expr, &tree), 0);
        RESULT r = {0, 0, 0.0, nullptr};
        EXPECT_EQ(Eval(tree, &r), 0);
        EXPECT_EQ(show(r), "0") << expr;
        // The same tree is evaluated again: two warnings in total show that they come from
        // evaluation and not from compilation.
        EXPECT_EQ(Eval(tree, &r), 0);
        EXPECT_EQ(cap.texts(), std::vector<std::string>(2, "Evaluator: warning: division by zero"));
        DelResult(&r);
        DelTree(tree);
    }
}

TEST_F(Evaluator, ParserMessagesAndPatching)
{
    // A syntax error does not always mean failure. Where a usable part exists the tree is patched:
    // "1 +" gives 1, "3 $ 4" drops everything from the $ on, one(1,2) loses its second argument
    // and two() gets empty ones. FAIL remains for input with nothing to evaluate or with tokens
    // left over after the expression. In 1.'a' the dot belongs to the number, so the string is
    // left over.
    struct {
        const char *expr;
        const char *shown;
        std::vector<std::string> messages;
    } cases[] = {
        {"", "FAIL", {}},
        {"  \t ", "FAIL", {}},
        {"''", "FAIL", {}},
        {"1.'a'", "FAIL", {"Evaluator: syntax error in <1.'a'>: garbage <a>"}},
        {"--1", "FAIL", {"Evaluator: syntax error in <--1>: <->", "Evaluator: syntax error in <--1>: garbage <1>"}},
        {"a = b = 3", "FAIL", {"Evaluator: syntax error in <a = b = 3>: garbage <=>"}},
        {"x ? 1 : y ? 2 : 3", "FAIL", {"Evaluator: syntax error in <x ? 1 : y ? 2 : 3>: garbage <?>"}},
        {"a::b::c", "FAIL", {"Evaluator: syntax error in <a::b::c>: garbage <:>"}},
        {"* 2", "FAIL", {"Evaluator: syntax error in <* 2>: <*>", "Evaluator: syntax error in <* 2>: garbage <2>"}},
        {"$1", "FAIL", {"Evaluator: parse error in <$1>: garbage <$1>"}},
        {"(1 2)", "FAIL", {"Evaluator: unbalanced parentheses in <(1 2)>", "Evaluator: syntax error in <(1 2)>: garbage <)>"}},
        {"x ? 1 : (y ? 2 : 3)", "3", {}},
        {"a == 3", "0", {}},
        {"3 $ 4", "3", {"Evaluator: parse error in <3 $ 4>: garbage <$ 4>"}},
        {"1 +", "1", {"Evaluator: syntax error in <1 +>: <>"}},
        {"-", "-0", {"Evaluator: syntax error in <->: <>"}},
        {"1 ? 'y'", "'y'", {"Evaluator: syntax error in <1 ? 'y'>: expecting ':' got ''"}},
        {"0 ? 'y'", "''", {"Evaluator: syntax error in <0 ? 'y'>: expecting ':' got ''"}},
        {"(1+2", "3", {"Evaluator: unbalanced parentheses in <(1+2>"}},
        {"nosuchfn(1)", "''", {"Evaluator: unknown function 'nosuchfn' in <nosuchfn(1)>"}},
        {"One(1)", "''", {"Evaluator: unknown function 'One' in <One(1)>"}},
        {"one(1,2)", "'<1>'", {"Evaluator: wrong number of arguments in <one(1,2)>"}},
        {"two()", "'<|>'", {"Evaluator: wrong number of arguments in <two()>"}},
        {"two(1,)", "'<1|>'", {"Evaluator: wrong number of arguments in <two(1,)>"}},
        {"two(,7)", "'<|7>'", {"Evaluator: empty argument in <two(,7)>"}},
        {"two(1,,)", "'<1|>'", {"Evaluator: empty argument in <two(1,,)>"}},
        {"two(1,2", "'<1|2>'", {"Evaluator: missing closing brace in <two(1,2>"}},
        {"args()", "'n=0:'", {}},
        {"args ( 1 , 'b' )", "'n=2:1,b'", {}},
        {"one(two(1,2))", "'<<1|2>>'", {}},
    };
    for (const auto &c : cases) {
        MessageCapture cap;
        EXPECT_EQ(run(c.expr), c.shown) << c.expr;
        // The messages must match in number and order as well as in wording.
        EXPECT_EQ(cap.texts(), c.messages) << c.expr;
        for (const auto &m : cap.all())
            EXPECT_EQ(m.level, 0) << m.text;
    }
}

TEST_F(Evaluator, AssignmentsPersistAcrossExpressions)
{
    // The order of the steps matters, as later ones read what earlier ones assigned. k is 0, so
    // the conditional yields 2 from its second branch, yet a . b gives '12': the branch not chosen
    // has been evaluated too and has set a to 1.
    const Case steps[] = {
        {"x = 5", "5"},
        {"x * 2", "10"},
        {"s = 'hi' . x", "'hi5'"},
        {"s . '!'", "'hi5!'"},
        {"x == 5", "1"},
        {"k = 0; k ? (a = 1) : (b = 2)", "2"},
        {"a . b", "'12'"},
        {"y = (3; 4)", "4"},
        {"y", "4"},
    };
    for (const Case &c : steps)
        EXPECT_EQ(run(c.expr), c.shown) << c.expr;

    // compilation alone creates the names it meets, with the empty string
    void *tree = nullptr;
    ASSERT_EQ(Compile("fresh + 1", &tree), 0);
    DelTree(tree);
    // Returns 1 because the name exists already, created by Compile and kept after DelTree. The
    // next call returns 0 for a new name, so names differ by case.
    EXPECT_EQ(SetVariableNumeric("fresh", 1), 1);
    EXPECT_EQ(SetVariableNumeric("Fresh", 1), 0);
}

TEST_F(Evaluator, VariablesHoldWhatTheyWereSet)
{
    EXPECT_EQ(SetVariableNumeric("n", 2.5), 0);
    EXPECT_EQ(SetVariableString("t", "abc"), 0);
    EXPECT_EQ(run("n * 2"), "5");
    EXPECT_EQ(run("t"), "'abc'");
    // Replacing a value may change its type: n was a number and is a text from here on.
    EXPECT_EQ(SetVariableString("n", "12"), 1);
    EXPECT_EQ(run("n"), "'12'");
    RESULT r = {0, 0, 0.0, nullptr};
    RESULT *p = &r;
    SetResult(&p, R_STRING, "from record");
    EXPECT_EQ(SetVariable("t", &r), 1);
    // The record is released before t is read, so the variable must hold its own copy of the text.
    DelResult(&r);
    EXPECT_EQ(run("t"), "'from record'");
}

TEST_F(Evaluator, VariableTableHas255Slots)
{
    // Needs an empty variable table at the start: each of v0 to v254 must return 0, meaning a new
    // name, and together they take all the slots.
    for (int i = 0; i < 255; i++)
        ASSERT_EQ(SetVariableNumeric(numbered("v", i).c_str(), i), 0);
    {
        MessageCapture cap;
        EXPECT_EQ(SetVariableNumeric("v255", 1), -1);
        // A full table refuses new names only; v254 can still be changed, which makes v254 + v0
        // equal to 7 + 0.
        EXPECT_EQ(SetVariableNumeric("v254", 7), 1);
        EXPECT_EQ(cap.texts(), std::vector<std::string>{"Evaluator: cannot set variable <v255>: out of slots"});
    }
    EXPECT_EQ(run("v254 + v0"), "7");

    // a name without slot: refused once at compile time, then reads as empty and assigns nothing
    MessageCapture cap;
    void *rd = nullptr, *wr = nullptr;
    // Compile succeeds although the name gets no slot; only the message tells. Two compilations
    // therefore give two messages.
    ASSERT_EQ(Compile("nslot . 'x'", &rd), 0);
    ASSERT_EQ(Compile("nslot = 5", &wr), 0);
    EXPECT_EQ(cap.texts(), std::vector<std::string>(2, "Evaluator: cannot set variable <nslot>: out of slots"));
    // Cleared so that the last check covers evaluation alone, which must stay silent.
    cap.clear();
    RESULT r = {0, 0, 0.0, nullptr};
    EXPECT_EQ(Eval(wr, &r), 0);
    // The assignment yields the empty string, not the 5 that could not be stored.
    EXPECT_EQ(show(r), "''");
    EXPECT_EQ(Eval(rd, &r), 0);
    EXPECT_EQ(show(r), "'x'");
    EXPECT_EQ(cap.texts(), std::vector<std::string>{});
    DelResult(&r);
    DelTree(rd);
    DelTree(wr);
}

TEST_F(Evaluator, ArgumentsAreCutAtTenButAllEvaluated)
{
    // Builds args(v1=1,v2=2,...,v12=12), so every argument leaves a trace in a variable whether or
    // not it reaches the function.
    std::string call = "args(";
    for (int i = 1; i <= 12; i++)
        call += numbered(i > 1 ? ",v" : "v", i) + numbered("=", i);
    call += ")";
    EXPECT_EQ(run(call), "'n=10:1,2,3,4,5,6,7,8,9,10'");
    // Arguments 11 and 12 were not passed on, but their assignments took place.
    EXPECT_EQ(run("v11 . v12"), "'1112'");

    EXPECT_EQ(run("ten(1,2,3,4,5,6,7,8,9,0)"), "'1234567890'");
    {
        MessageCapture cap;
        // For a function with a fixed count the surplus argument is reported, and w is still
        // assigned.
        EXPECT_EQ(run("ten(1,2,3,4,5,6,7,8,9,0,w = 5)"), "'1234567890'");
        EXPECT_EQ(cap.texts(), std::vector<std::string>{"Evaluator: wrong number of arguments in <ten(1,2,3,4,5,6,7,8,9,0,w = 5)>"});
    }
    EXPECT_EQ(run("w"), "5");
    // every operand is evaluated, whatever the operator
    EXPECT_EQ(run("1 | (p = 1); 0 & (q = 2); 1 ? 0 : (r = 3); p . q . r"), "'123'");
}

TEST_F(Evaluator, FunctionsWithoutValue)
{
    // Starts at a value Eval is not expected to return, so the 0 checked below must have been
    // written by it.
    int rc = 99;
    EXPECT_EQ(run("none()", &rc), "type 0");
    EXPECT_EQ(rc, 0);
    // an operand without value contributes no text
    EXPECT_EQ(run("'a' . none() . 'b'"), "'ab'");
    // As a number, an operand without value counts as 0.
    EXPECT_EQ(run("none() + 1"), "1");

    // the result record is emptied before every call
    void *tree = nullptr;
    ASSERT_EQ(Compile("once()", &tree), 0);
    RESULT r = {0, 0, 0.0, nullptr};
    Eval(tree, &r);
    EXPECT_EQ(show(r), "42");
    Eval(tree, &r);
    // The second call sets nothing; a record that was not emptied would still show the 42 of the
    // first.
    EXPECT_EQ(show(r), "type 0");
    DelResult(&r);
    DelTree(tree);

    // forwarding needs exactly one form
    MessageCapture cap;
    // The conditional passes on the value of its branch, which must be either a number or a text.
    // Type 0 is neither and type 3 is both, so Eval returns -1 and leaves an empty string.
    EXPECT_EQ(run("1 ? none() : 2", &rc), "''");
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(run("z = both()", &rc), "''");
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(cap.texts(), (std::vector<std::string>{"Evaluator: internal error: unhandled type <0>",
                                                     "Evaluator: internal error: unhandled type <3>"}));
    // The assignment itself took effect before the forwarding failed: z holds both forms.
    EXPECT_EQ(run("z"), "'5' (5)");
}

TEST_F(Evaluator, FunctionTableIsSortedAndSearched)
{
    // Static, so the names stay valid after this test however the function table refers to them.
    static char names[20][8];
    // registration order differs from byte order; every name must still be found
    const int order[20] = {13, 2, 19, 7, 0, 11, 5, 17, 3, 9, 15, 1, 18, 6, 12, 4, 16, 8, 14, 10};
    for (int i : order) {
        snprintf(names[i], sizeof(names[i]), "F%02d", i);
        // A count of -1 accepts any number of arguments and goes with the argc/argv form of
        // function.
        AddFunction(names[i], -1, fn_args);
    }
    for (int i = 0; i < 20; i++) {
        char expr[32];
        snprintf(expr, sizeof(expr), "F%02d(%d)", i, i);
        // The argument is the function's own index: F02(2) must give 'n=1:2'.
        EXPECT_EQ(run(expr), numbered("'n=1:", i) + "'") << expr;
    }
    MessageCapture cap;
    // Ten arguments is the limit. The refused function must not be registered, so calling it
    // reports an unknown name.
    EXPECT_EQ(AddFunction("toomany", 11, fn_none), -1);
    EXPECT_EQ(run("toomany()"), "''");
    EXPECT_EQ(cap.texts(), (std::vector<std::string>{"Evaluator: cannot add function <toomany>: invalid argument count 11",
                                                     "Evaluator: unknown function 'toomany' in <toomany()>"}));
}

TEST_F(Evaluator, EvalWithoutTreeAndCallerBuffer)
{
    RESULT r = {0, 0, 0.0, nullptr};
    // A null tree is valid input and evaluates to the empty string, held in the smallest buffer of
    // 16 bytes.
    EXPECT_EQ(Eval(nullptr, &r), 0);
    EXPECT_EQ(show(r), "''");
    EXPECT_EQ(r.size, 16);

    void *tree = nullptr;
    ASSERT_EQ(Compile("'a fairly long text of 33 chars!!'", &tree), 0);
    EXPECT_EQ(Eval(tree, &r), 0);
    EXPECT_EQ(show(r), "'a fairly long text of 33 chars!!'");
    // The text with its terminator takes 33 bytes, which the next step of 16 rounds up to 48.
    EXPECT_EQ(r.size, 48);
    DelTree(tree);
    ASSERT_EQ(Compile("2", &tree), 0);
    Eval(tree, &r);
    EXPECT_EQ(show(r), "2");
    // A number needs no text, so the buffer from the previous evaluation is released and the size
    // returns to 0.
    EXPECT_EQ(r.size, 0);
    EXPECT_EQ(r.string, nullptr);
    DelTree(tree);
    DelResult(&r);
    // Deleting a null tree must be harmless.
    DelTree(nullptr);
}

TEST(Result, SetResultGrowsInStepsOf16)
{
    // A new buffer is the next multiple of 16 strictly above the length with terminator. 14
    // characters need 15 bytes and get 16; 15 characters need exactly 16 and still get 32.
    struct {
        size_t len;
        int size;
    } cases[] = {{0, 16}, {14, 16}, {15, 32}, {30, 32}, {31, 48}, {46, 48}, {47, 64}};
    for (const auto &c : cases) {
        // Starting from null makes SetResult allocate the record too. DelResult then releases only
        // the contents, and the record itself has to be freed separately.
        RESULT *r = nullptr;
        std::string text(c.len, 'x');
        ASSERT_NE(SetResult(&r, R_STRING, text.c_str()), nullptr);
        EXPECT_EQ(r->type, R_STRING);
        EXPECT_EQ(r->size, c.size) << c.len;
        EXPECT_EQ(std::string(r->string), text);
        DelResult(r);
        free(r);
    }
}

TEST(Result, SetResultReusesFittingBuffers)
{
    RESULT r = {0, 0, 0.0, nullptr};
    RESULT *p = &r;
    SetResult(&p, R_STRING, "0123456789");
    char *buf = r.string;
    SetResult(&p, R_STRING, "abc");
    EXPECT_EQ(r.string, buf);
    EXPECT_EQ(r.size, 16);
    // Fifteen characters and the terminator fill the existing 16 bytes exactly, so the buffer is
    // kept, although a new one for this text would have 32. One character more forces the growth.
    SetResult(&p, R_STRING, "fifteen chars!!");
    EXPECT_EQ(r.string, buf);
    EXPECT_EQ(r.size, 16);
    SetResult(&p, R_STRING, "sixteen chars!!!");
    EXPECT_EQ(r.size, 32);
    EXPECT_STREQ(r.string, "sixteen chars!!!");
    // a text taken from the record itself
    SetResult(&p, R_STRING, r.string + 8);
    // Offset 8 skips "sixteen ", so the source lies inside the record's own buffer; releasing or
    // overwriting that before the copy is complete would spoil the text.
    EXPECT_STREQ(r.string, "chars!!!");

    double d = 3;
    SetResult(&p, R_NUMBER, &d);
    EXPECT_EQ(r.type, R_NUMBER);
    EXPECT_EQ(r.size, 0);
    EXPECT_EQ(r.string, nullptr);
    EXPECT_EQ(R2N(&r), 3);

    MessageCapture cap;
    // Type 3 is number and text together. SetResult takes a single form, so it reports the type
    // and returns null.
    EXPECT_EQ(SetResult(&p, 3, &d), nullptr);
    EXPECT_EQ(cap.texts(), std::vector<std::string>{"Evaluator: internal error: invalid result type 3"});
    DelResult(&r);
    EXPECT_EQ(r.type, 0);
}

TEST(Result, ConversionsAreCached)
{
    RESULT r = {0, 0, 0.0, nullptr};
    RESULT *p = &r;
    SetResult(&p, R_STRING, "  -1.5e2xyz");
    // Leading blanks are skipped and the conversion stops at the first character that is no part
    // of a number: -1.5e2 is -150 and xyz is ignored.
    EXPECT_EQ(R2N(&r), -150);
    EXPECT_EQ(r.type, R_NUMBER | R_STRING);
    // The text is the original one, not one formed again from the number.
    EXPECT_STREQ(R2S(&r), "  -1.5e2xyz");

    double d = 0.1;
    SetResult(&p, R_NUMBER, &d);
    EXPECT_STREQ(R2S(&r), "0.1");
    EXPECT_EQ(r.type, R_NUMBER | R_STRING);
    EXPECT_EQ(r.size, 16);
    // The new number must replace the cached text "0.1"; otherwise R2S would return the old one.
    d = -1.0 / 3;
    SetResult(&p, R_NUMBER, &d);
    EXPECT_STREQ(R2S(&r), "-0.333333");

    DelResult(&r);
    // An emptied record has neither form and converts to null or 0.
    EXPECT_EQ(R2S(&r), nullptr);
    EXPECT_EQ(R2N(&r), 0);

    MessageCapture cap;
    EXPECT_EQ(R2S(nullptr), nullptr);
    EXPECT_EQ(R2N(nullptr), 0);
    // Type 4 has neither the number nor the text bit. Like a null pointer it is reported on each
    // conversion, with 0 or null as the result.
    RESULT bad = {4, 0, 0.0, nullptr};
    EXPECT_EQ(R2N(&bad), 0);
    EXPECT_EQ(R2S(&bad), nullptr);
    EXPECT_EQ(cap.texts(), (std::vector<std::string>{
                               "Evaluator: internal error: NULL result", "Evaluator: internal error: NULL result",
                               "Evaluator: internal error: invalid result type 4",
                               "Evaluator: internal error: invalid result type 4"}));
}

TEST(Result, CopyResult)
{
    RESULT src = {0, 0, 0.0, nullptr};
    RESULT *s = &src;
    SetResult(&s, R_STRING, "a text of twenty-two!");
    // Called for its effect on src: it adds the numeric form, so the copy must carry both.
    R2N(&src);

    RESULT *dst = nullptr;
    ASSERT_NE(CopyResult(&dst, &src), nullptr);
    EXPECT_EQ(dst->type, R_NUMBER | R_STRING);
    EXPECT_EQ(dst->size, 32);
    EXPECT_STREQ(dst->string, "a text of twenty-two!");
    // The copy needs a buffer of its own, as both records are released separately.
    EXPECT_NE(dst->string, src.string);

    // a smaller source reuses the buffer and keeps its size
    char *buf = dst->string;
    SetResult(&s, R_STRING, "ab");  // src keeps its 32-byte buffer
    RESULT small = {0, 0, 0.0, nullptr};
    RESULT *sm = &small;
    SetResult(&sm, R_STRING, "xy");
    CopyResult(&dst, &small);
    EXPECT_EQ(dst->string, buf);
    // The size is the capacity of the buffer, not the length of the text: "xy" came from a 16-byte
    // buffer but lands in the 32 bytes already there.
    EXPECT_EQ(dst->size, 32);
    EXPECT_STREQ(dst->string, "xy");
    EXPECT_EQ(dst->type, R_STRING);

    double d = 9;
    SetResult(&sm, R_NUMBER, &d);
    CopyResult(&dst, &small);
    EXPECT_EQ(dst->type, R_NUMBER);
    // Copying a number releases the target's buffer, as setting one does.
    EXPECT_EQ(dst->size, 0);
    EXPECT_EQ(dst->string, nullptr);
    EXPECT_EQ(dst->number, 9);

    // dst was allocated by CopyResult, so the record is freed after its contents; src and small
    // are on the stack and need DelResult only.
    DelResult(dst);
    free(dst);
    DelResult(&src);
    DelResult(&small);
}

TEST_F(Evaluator, NestingAsDeepAsAnInputLine)
{
    // the longest line a user can type is 1023 characters
    MessageCapture cap;
    // 511 opening, one digit and 511 closing make 1023 characters.
    EXPECT_EQ(run(std::string(511, '(') + "7" + std::string(511, ')')), "7");
    EXPECT_EQ(cap.texts().size(), 0u);
    EXPECT_EQ(run(std::string(1022, '(') + "7"), "7");
    // Each of the 1022 unclosed parentheses is reported, yet the value comes through.
    EXPECT_EQ(cap.texts().size(), 1022u);
    std::string sum = "1";
    while (sum.size() < 1021)
        sum += "+1";
    // The loop stops at 1021 characters, the first 1 and 510 times "+1", which adds up to 511.
    EXPECT_EQ(run(sum), "511");
    std::string nots;
    while (nots.size() < 1020)
        nots += "!(";
    // 1020 characters hold 510 negations, none of them closed.
    EXPECT_EQ(run(nots + "0"), "0");  // an even number of '!'
    EXPECT_EQ(run(nots + "0)" + std::string(509, ')')), "0");
}

// Hostile depths from a -c value: the parser and the evaluator recurse once per level, so
// past the bound the rest is refused with one syntax error and the tree is patched.
TEST_F(Evaluator, NestingBeyondTheBoundIsOneSyntaxError)
{
    // open n times, then middle, then close n times (built by appending: g++ 12 warns wrongly on +)
    auto nest = [](const char *open, int n, const char *middle, const char *close = "") {
        // The default close is empty, which leaves the opened levels unclosed.
        std::string s;
        for (int i = 0; i < n; i++)
            s += open;
        s += middle;
        for (int i = 0; i < n; i++)
            s += close;
        return s;
    };
    // Each kind of recursion gets its own entry: parentheses closed and open, operator chains,
    // negation, calls, assignments and conditionals. The last two lie just past the bound, the
    // others far beyond it.
    std::string cases[] = {
        nest("(", 30000, "7", ")"),
        nest("(", 30000, "7"),
        nest("'a'.", 40000, "1"),
        nest("'a'.", 40000, "1"),
        nest("-(", 30000, "1", ")"),
        nest("one(", 30000, "1", ")"),
        nest("x=(", 30000, "1", ")"),
        nest("1?1:(", 30000, "1", ")"),
        nest("(", 1024, "7", ")"),
        nest("1^", 1025, "1"),
    };
    // Only the beginning is compared, since the message goes on with the expression itself.
    const std::string head = "Evaluator: syntax error: nested deeper than 1024 levels in <";
    for (const auto &c : cases) {
        MessageCapture cap;
        // The tree is patched, not refused, so evaluation must get through it as well.
        EXPECT_NE(run(c), "FAIL") << c.substr(0, 40);
        // One message for the whole input, even with thousands of unclosed parentheses. It is an
        // ASSERT because the next line reads the first element.
        ASSERT_EQ(cap.texts().size(), 1u) << c.substr(0, 40);
        EXPECT_EQ(cap.texts()[0].substr(0, head.size()), head);
    }
    // the bound itself is still allowed
    MessageCapture cap;
    // 1023 parentheses is one fewer than the refused 1024, and 1024 links of "1+" one fewer than
    // the refused 1025 of "1^". The sum has 1025 ones.
    EXPECT_EQ(run(nest("(", 1023, "7", ")")), "7");
    EXPECT_EQ(run(nest("1+", 1024, "1")), "1025");
    EXPECT_EQ(cap.texts(), std::vector<std::string>{});
}
