/*
 * Checks the life of a PROPERTY: property_load takes an expression from the configuration or a
 * default, property_eval computes it and tells whether the value changed, P2S and P2N read the
 * stored result, and property_free clears the record. The tests that load put a ConfigFile in
 * place first, while ChangeRule builds its records by hand. Expressions started through run()
 * share the evaluator's variables with the property under test, which is how a step changes the
 * value the property sees next.
 */
#include "expr/property.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "config/cfg.h"
#include "support/config_file.h"
#include "support/messages.h"

namespace {

// Leaves its RESULT untouched, so none() gives an expression without a value.
void fn_none(RESULT *) {}

// sized(text, n): the text in a buffer of n bytes, as a plugin that over-allocates leaves it
void fn_sized(RESULT *result, RESULT *text, RESULT *n)
{
    const char *s = R2S(text);
    int size = (int)R2N(n);
    // calloc zeroes the buffer and strncpy stops one byte short, so the text stays terminated.
    // sized('ab', 16) carries 2 letters and 14 zero bytes under a size of 16. n has to be at least
    // 1.
    RESULT tmp = {R_STRING, size, 0.0, (char *)calloc(size, 1)};
    strncpy(tmp.string, s, size - 1);
    CopyResult(&result, &tmp);
    free(tmp.string);
}

// Only the side effects on variables outlast the call, as the result and the tree are deleted. A
// failed ASSERT_EQ returns from this helper alone; the calling test goes on.
void run(const char *expr)
{
    void *tree = nullptr;
    ASSERT_EQ(Compile(expr, &tree), 0) << expr;
    RESULT r = {0, 0, 0.0, nullptr};
    Eval(tree, &r);
    DelResult(&r);
    DelTree(tree);
}

class Property : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The counts are those of the expression's arguments; the RESULT that receives the value
        // is not included.
        AddFunction("none", 0, fn_none);
        AddFunction("sized", 2, fn_sized);
    }
};

}  // namespace

TEST_F(Property, LoadsTheKeyOrTheDefault)
{
    ConfigFile conf("Widget T {\n  empty\n  num 6*7\n  text 'a' . 'b'\n  bad * 2\n}\n");
    ASSERT_EQ(conf.status(), 0);
    struct {
        const char *key;
        const char *defval;
        int rc;
        // Tells whether the key was configured, not whether it is usable: "bad" has valid 1 with
        // rc -1, and "missing" with default "0" has valid 0 with rc 0.
        int valid;
        const char *text;
        std::vector<std::string> messages;  // all levels
    } cases[] = {
        {"empty", "1", -1, 1, "", {}},
        {"num", "1", 0, 1, "42", {}},
        {"NUM", nullptr, 0, 1, "42", {}},
        {"text", nullptr, 0, 1, "ab", {}},
        {"missing", "0", 0, 0, "0", {"property: Notice: using default value <0> for property 'Widget:T.missing'"}},
        {"missing", "", -1, 0, "", {}},
        {"missing", nullptr, -1, 0, "", {}},
        {"bad", "1", -1, 1, "", {"Evaluator: syntax error in <* 2>: <*>", "Evaluator: syntax error in <* 2>: garbage <2>"}},
    };
    for (const auto &c : cases) {
        MessageCapture cap;
        PROPERTY p;
        memset(&p, 0x5a, sizeof(p));  // load must not trust what the record held
        EXPECT_EQ(property_load("Widget:T", c.key, c.defval, &p), c.rc) << c.key;
        EXPECT_EQ(property_valid(&p), c.valid) << c.key;
        // The name keeps the caller's spelling: NUM finds the key num but stays NUM.
        EXPECT_STREQ(p.name, c.key);
        const char *raw = cfg_get_raw("Widget:T", c.key, nullptr);
        // This compares pointers, not text: the property must refer to the configuration's own
        // string or to the caller's default, so that string has to outlive it.
        EXPECT_EQ(p.expression, raw ? raw : c.defval) << c.key;
        EXPECT_EQ(p.compiled == nullptr, c.rc != 0) << c.key;
        EXPECT_EQ(property_eval(&p), 1) << c.key;
        EXPECT_STREQ(P2S(&p), c.text) << c.key;
        // Compared after the evaluation and the read, so a message from either would show up here
        // as well.
        EXPECT_EQ(cap.texts(), c.messages) << c.key;
        for (const auto &m : cap.all())
            EXPECT_EQ(m.level, m.text.rfind("property: Notice:", 0) == 0 ? 2 : 0) << m.text;
        property_free(&p);
        EXPECT_EQ(p.name, nullptr);
        EXPECT_EQ(p.expression, nullptr);
        EXPECT_EQ(p.compiled, nullptr);
        EXPECT_EQ(p.result.type, 0);
        EXPECT_EQ(p.result.string, nullptr);
    }
}

TEST_F(Property, ChangeRule)
{
    // A result remembers its forms. After v = 5, P2S adds the text "5" to the number, so v = '5'
    // then compares equal; that evaluation leaves a text, and the next v = 5 is a change again.
    struct Step {
        const char *before;  // an expression run first; a leading "P2S;" reads the value as text before that
        int changed;
    };
    struct {
        const char *what;
        const char *expr;
        std::vector<Step> steps;
    } cases[] = {
        {"a constant number", "42", {{"", 1}, {"", 0}, {"", 0}}},
        {"numbers compare by value", "v", {{"v = 5", 1}, {"v = 5", 0}, {"v = 6", 1}, {"v = '6' + 0", 0}}},
        {"texts compare by text", "v", {{"v = 'ab'", 1}, {"v = 'ac'", 1}, {"v = 'ac'", 0}, {"v = 'ab'", 1}, {"v = 'ab'", 0}}},
        {"a longer or shorter text in the same buffer", "v", {{"v = 'ab'", 1}, {"v = 'abc'", 1}, {"v = 'abc'", 0}, {"v = 'ab'", 1}, {"v = ''", 1}, {"v = ''", 0}}},
        {"number to text is a change", "v", {{"v = 5", 1}, {"v = '5'", 1}, {"v = 5", 1}}},
        {"unless the number was read as text", "v", {{"v = 5", 1}, {"P2S; v = '5'", 0}, {"v = 5", 1}}},
        {"NaN always changes", "'nan' + 0", {{"", 1}, {"", 1}}},
        {"no value always changes", "none()", {{"", 1}, {"", 1}}},
        {"a new buffer size is a change", "sized('ab', n)", {{"n = 16", 1}, {"", 0}, {"n = 32", 1}, {"", 0}}},
    };
    for (const auto &c : cases) {
        // Variables outlive a tree, so v or n would otherwise carry over from the case before.
        DeleteVariables();
        void *tree = nullptr;
        ASSERT_EQ(Compile(c.expr, &tree), 0) << c.what;
        // The name is on the heap for property_free to release, whereas the expression is a
        // literal it must leave alone. Result type 0 means no earlier value, hence the first step
        // of each case expects 1.
        PROPERTY p = {0, strdup("x"), c.expr, tree, {0, 0, 0.0, nullptr}};
        int i = 0;
        for (const Step &s : c.steps) {
            const char *before = s.before;
            if (strncmp(before, "P2S;", 4) == 0) {
                P2S(&p);
                before += 4;
            }
            if (*before)
                run(before);
            EXPECT_EQ(property_eval(&p), s.changed) << c.what << ", step " << i;
            i++;
        }
        property_free(&p);
    }
}

// A failed load still fills the record, so it can be evaluated and freed. The empty text counts as
// a change once and then as the same value.
TEST_F(Property, MissingKeyEvaluatesToEmptyText)
{
    ConfigFile conf("x 1\n");
    PROPERTY p;
    EXPECT_EQ(property_load("Widget:T", "nothing", nullptr, &p), -1);
    EXPECT_EQ(property_eval(&p), 1);
    EXPECT_EQ(p.result.type, R_STRING);
    EXPECT_STREQ(P2S(&p), "");
    EXPECT_EQ(property_eval(&p), 0);
    EXPECT_EQ(P2N(&p), 0);
    property_free(&p);
}

TEST_F(Property, Conversions)
{
    ConfigFile conf("W {\n  t '12abc'\n  n 0.5\n  e none()\n}\n");
    PROPERTY t, n, e;
    property_load("W", "t", nullptr, &t);
    property_load("W", "n", nullptr, &n);
    property_load("W", "e", nullptr, &e);
    property_eval(&t);
    property_eval(&n);
    property_eval(&e);
    EXPECT_EQ(P2N(&t), 12);
    EXPECT_STREQ(P2S(&n), "0.5");
    // Reading the number as text adds the string form and keeps the number, so P2N afterwards
    // still gives exactly 0.5.
    EXPECT_EQ(n.result.type, R_NUMBER | R_STRING);
    EXPECT_EQ(P2N(&n), 0.5);
    // a function that set no value reads as the empty text
    EXPECT_STREQ(P2S(&e), "");
    EXPECT_EQ(P2N(&e), 0);
    property_free(&t);
    property_free(&n);
    property_free(&e);

    MessageCapture cap;
    EXPECT_EQ(P2N(nullptr), 0);
    EXPECT_EQ(P2S(nullptr), nullptr);
    EXPECT_EQ(cap.texts(), std::vector<std::string>(2, "Property: internal error: NULL property"));
}
