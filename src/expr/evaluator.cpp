/*
 * Turns expression text into a tree of nodes once and then evaluates that tree as often as needed.
 * Compile pulls tokens one at a time through Parse, and the functions Level01 to Level11 build the
 * tree, a higher number binding tighter; EvalTree later walks it children first, leaving each
 * node's value in the node's own record. Names are resolved while compiling, so functions have to
 * be added before an expression that calls them is compiled, and trees keep bare pointers into the
 * variable and function tables. The tokenizer state and both tables are file-wide statics without
 * locking, so compiling and evaluating belong on one thread. Every value is a RESULT, which can
 * hold a number, a text or both at once.
 */
#include "expr/evaluator.h"
#include "core/hot.h"

#include <locale.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/debug.h"
#include "core/number.h"

// Shared by tokens and tree nodes. Parse yields T_NAME for any name; only the parser decides
// whether it becomes a T_VARIABLE or a T_FUNCTION node.
enum TOKEN { T_UNDEF,
             T_NAME,
             T_NUMBER,
             T_STRING,
             T_OPERATOR,
             T_VARIABLE,
             T_FUNCTION };

// O_SGN has no text of its own: Level11 makes it from a leading '-'. The colon, the comma and the
// parentheses only steer the parser and do not end up in a node.
enum OPERATOR {
    O_UNDEF,
    O_LST,
    O_SET,
    O_CND,
    O_COL,
    O_OR,
    O_AND,
    O_EQ,
    O_NE,
    O_LT,
    O_LE,
    O_GT,
    O_GE,
    O_ADD,
    O_SUB,
    O_SGN,
    O_CAT,
    O_MUL,
    O_DIV,
    O_MOD,
    O_POW,
    O_NOT,
    O_BRO,
    O_COM,
    O_BRC
};

struct PATTERN {
    const char *pattern;
    int len;
    OPERATOR op;
};

// The name is a heap copy owned by the slot, and the value is embedded, so it is emptied with
// DelResult and must not go through FreeResult.
struct VARIABLE {
    char *name;
    RESULT value;
};

// An argc of -1 means any number of arguments. The real signature of func depends on argc, and
// call_function casts it back accordingly.
struct FUNCTION {
    char *name;
    int argc;
    void (*func)();
};

// A node owns its Result and its children. Variable and Function are borrowed from the tables and
// are left alone when the tree is freed.
struct NODE {
    TOKEN Token;
    OPERATOR Operator;
    RESULT *Result;
    VARIABLE *Variable;
    FUNCTION *Function;
    int Children;
    NODE **Child;
    int Depth;  // levels of nodes below this one
};

#define MAX_VARIABLES 255
// The switch in call_function spells out one call per argument count up to this number, so both
// have to change together.
#define MAX_ARGS 10

namespace {
// The size is written out because Parse takes sizeof of the table before its definition is seen.
extern const PATTERN Pattern[23];  // the operator texts, at the end of this file
}

// Trees point at slots, so this table never moves.
static VARIABLE Variable[MAX_VARIABLES];
// Slots below this index are in use; they are filled in order and are given back only all
// together.
static int nVariable = 0;

// Entries are allocated one by one so that a tree's pointer survives the re-sorting
// (and the growth) of the table itself.
static FUNCTION **Function = nullptr;
// The first nFunction entries are kept sorted by name, which the binary search in FindFunction
// depends on.
static int nFunction = 0;

// Tokenizer state, alive during one Compile.
static const char *Expression = nullptr;
// Stands behind the current token and the blanks after it, so the parser can peek at the next
// character to tell a call or an assignment from a plain name.
static const char *ExprPtr = nullptr;
// Heap copy of the current token's text. The next Parse frees it, so whatever needs the text must
// use it before advancing.
static char *Word = nullptr;
static TOKEN Token = T_UNDEF;
static OPERATOR Operator = O_UNDEF;
static bool Secret = false;   // the text is a secret: messages quote it masked
static int Nesting = 0;       // open parentheses and argument lists
static bool TooDeep = false;  // the depth bound was hit: the rest is cut, its patches go unreported

// Parentheses, argument lists and operators nested deeper than this are refused: the
// parser and the evaluator recurse once per level, and the stack must hold every level
// in every build. No expression written by hand comes near it.
#define MAX_DEPTH 1024

// The expression, or a piece of it, as a message may quote it.
static const char *quoted(const char *text)
{
    return Secret ? MESSAGE_MASK : text;
}

// A zeroed record has type 0, which means "no value": neither number nor text, and no buffer.
static RESULT *NewResult()
{
    RESULT *r = (RESULT *)calloc(1, sizeof(RESULT));
    if (r == nullptr)
        message(0, "Evaluator: cannot allocate result: out of memory!");
    return r;
}

// For records that were allocated themselves; DelResult only empties a record and is the one to
// use for embedded or stack records.
static void FreeResult(RESULT *result)
{
    if (result == nullptr)
        return;
    DelResult(result);
    free(result);
}

// Rounds up to a multiple of 16 with room for the terminator: 14 characters give 15 / 16 = 0, so
// 16 bytes, while 15 characters give 16 / 16 = 1, so 32. Small changes in length thus keep the
// same buffer size, which EvalCompare relies on to reuse buffers.
static int grown_size(size_t len)
{
    return (int)(((len + 1) / 16) * 16 + 16);
}

// Stores the concatenation a.b as the record's string, by SetResult's buffer rules.
static RESULT *set_string2(RESULT *r, const char *a, size_t la, const char *b, size_t lb)
{
    size_t len = la + lb;
    if (r->string != nullptr && len < (size_t)r->size) {
        // memmove, since SetResult may be handed the record's own string.
        memmove(r->string, a, la);
        memmove(r->string + la, b, lb);
        r->string[len] = '\0';
    } else {
        int size = grown_size(len);
        char *s = (char *)malloc(size);
        if (s == nullptr) {
            message(0, "Evaluator: cannot allocate result: out of memory!");
            return nullptr;
        }
        memcpy(s, a, la);
        memcpy(s + la, b, lb);
        s[len] = '\0';
        // Freed only after both parts are copied, because a part may lie in the old buffer.
        free(r->string);
        r->string = s;
        r->size = size;
    }
    // Plain assignment, not |=: a number cached from the previous text would be stale.
    r->type = R_STRING;
    r->number = 0.0;
    return r;
}

// Creates the record when *result is null, otherwise reuses it. Returns null on an unknown type or
// when memory runs out; if only the new text buffer fails, the record keeps its old value.
HOT RESULT *SetResult(RESULT **result, int type, const void *value)
{
    if (type != R_NUMBER && type != R_STRING) {
        message(0, "Evaluator: internal error: invalid result type %d", type);
        return nullptr;
    }
    if (*result == nullptr && (*result = NewResult()) == nullptr)
        return nullptr;
    RESULT *r = *result;
    if (type == R_NUMBER) {
        double d = *(const double *)value;
        // A number record carries no buffer and size 0; EvalCompare takes a size of 0 as "no text
        // to copy".
        free(r->string);
        r->string = nullptr;
        r->size = 0;
        r->type = R_NUMBER;
        r->number = d;
        return r;
    }
    const char *s = value ? (const char *)value : "";
    return set_string2(r, s, strlen(s), "", 0);
}

// Deep copy including both type bits, so a conversion already cached in the source comes along. A
// null value empties the target instead.
HOT RESULT *CopyResult(RESULT **result, RESULT *value)
{
    if (*result == nullptr && (*result = NewResult()) == nullptr)
        return nullptr;
    RESULT *r = *result;
    if (value == nullptr) {
        DelResult(r);
        return r;
    }
    // Copying a record onto itself has to stop here, before memcpy would see overlapping buffers.
    if (r == value)
        return r;
    r->type = value->type;
    r->number = value->number;
    if (value->string != nullptr) {
        size_t len = strlen(value->string);
        // The target keeps its buffer only if it is at least as large as the source's; otherwise
        // it takes over the source's size.
        if (r->string != nullptr && value->size <= r->size && len < (size_t)r->size) {
            memcpy(r->string, value->string, len + 1);
        } else {
            // a foreign record may under-state its size; never copy past what we allocate
            int size = value->size > (int)len ? value->size : (int)len + 1;
            char *s = (char *)malloc(size);
            if (s == nullptr) {
                message(0, "Evaluator: cannot allocate result: out of memory!");
                return nullptr;
            }
            memcpy(s, value->string, len + 1);
            free(r->string);
            r->string = s;
            r->size = size;
        }
    } else {
        free(r->string);
        r->string = nullptr;
        r->size = 0;
    }
    return r;
}

// Back to type 0 with the buffer freed. The record itself stays usable, and emptying it twice is
// harmless.
void DelResult(RESULT *result)
{
    if (result == nullptr)
        return;
    free(result->string);
    result->string = nullptr;
    result->type = 0;
    result->size = 0;
    result->number = 0.0;
}

// Reads a record as a number. A text is converted once and the number is remembered in the record,
// so this changes its argument; no value and null both read as 0.
HOT double R2N(RESULT *result)
{
    if (result == nullptr) {
        message(0, "Evaluator: internal error: NULL result");
        return 0.0;
    }
    if (result->type == 0)
        return 0.0;
    if (result->type & R_NUMBER)
        return result->number;
    if (result->type & R_STRING) {
        result->number = result->string ? number_read(result->string) : 0.0;
        // Adds the number bit and keeps the text bit, so the next R2N skips the parsing and R2S
        // still returns the original text.
        result->type |= R_NUMBER;
        return result->number;
    }
    message(0, "Evaluator: internal error: invalid result type %d", result->type);
    return 0.0;
}

// Reads a record as text, caching it like R2N does. The pointer belongs to the record and lasts
// until that record changes; null means no value or no memory.
HOT char *R2S(RESULT *result)
{
    if (result == nullptr) {
        message(0, "Evaluator: internal error: NULL result");
        return nullptr;
    }
    if (result->type == 0)
        return nullptr;
    if (result->type & R_STRING)
        return result->string;
    if (result->type & R_NUMBER) {
        free(result->string);
        result->size = 0;
        result->string = (char *)malloc(16);
        if (result->string == nullptr) {
            message(0, "Evaluator: cannot allocate result: out of memory!");
            return nullptr;
        }
        // %g keeps six significant digits, so 1234567 becomes 1.23457e+06. The longest forms, such
        // as -1.23457e-308 with 13 characters, fit into the 16 bytes.
        snprintf(result->string, 16, "%g", result->number);
        result->size = 16;
        result->type |= R_STRING;
        return result->string;
    }
    message(0, "Evaluator: internal error: invalid result type %d", result->type);
    return nullptr;
}

// ---- variables and functions ----

static VARIABLE *FindVariable(const char *name)
{
    for (int i = 0; i < nVariable; i++)
        if (strcmp(Variable[i].name, name) == 0)
            return &Variable[i];
    return nullptr;
}

// Returns 1 when an existing variable was overwritten, 0 when a new slot was taken and -1 when
// there was none to take. The value is copied and stays the caller's.
int SetVariable(const char *name, RESULT *value)
{
    RESULT empty = {0, 0, 0.0, nullptr};
    if (value == nullptr)
        value = &empty;
    VARIABLE *v = FindVariable(name);
    if (v != nullptr) {
        RESULT *r = &v->value;
        CopyResult(&r, value);
        return 1;
    }
    if (nVariable >= MAX_VARIABLES) {
        message(0, "Evaluator: cannot set variable <%s>: out of slots", name);
        return -1;
    }
    v = &Variable[nVariable];
    v->name = strdup(name);
    if (v->name == nullptr) {
        message(0, "Evaluator: cannot set variable <%s>: out of memory!", name);
        return -1;
    }
    v->value = {0, 0, 0.0, nullptr};
    RESULT *r = &v->value;
    CopyResult(&r, value);
    // Counted last, so a slot becomes visible to FindVariable only once its name and value are in
    // place.
    nVariable++;
    return 0;
}

int SetVariableNumeric(const char *name, double value)
{
    RESULT r = {R_NUMBER, 0, value, nullptr};
    return SetVariable(name, &r);
}

// Builds a temporary record; SetVariable copies it, so the temporary's buffer is released here.
int SetVariableString(const char *name, const char *value)
{
    RESULT r = {0, 0, 0.0, nullptr};
    RESULT *p = &r;
    SetResult(&p, R_STRING, value);
    int ret = SetVariable(name, &r);
    DelResult(&r);
    return ret;
}

// qsort passes the addresses of table elements, and the elements are pointers themselves, hence
// the double indirection.
static int SortFunction(const void *a, const void *b)
{
    return strcmp((*(FUNCTION *const *)a)->name, (*(FUNCTION *const *)b)->name);
}

// Unlike SortFunction, the first argument is the searched name itself, because bsearch hands the
// key through unchanged.
static int LookupFunction(const void *name, const void *b)
{
    return strcmp((const char *)name, (*(FUNCTION *const *)b)->name);
}

static FUNCTION *FindFunction(const char *name)
{
    if (nFunction == 0)
        return nullptr;
    // NOLINTNEXTLINE(bugprone-sizeof-expression): the table holds pointers, so its element is one
    FUNCTION **f = (FUNCTION **)bsearch(name, Function, nFunction, sizeof(FUNCTION *), LookupFunction);
    return f ? *f : nullptr;
}

// Registers a function for expressions compiled from now on. Names have to be unique: an entry of
// the same name is not replaced, and which of two equal ones bsearch finds is unspecified.
int AddFunction(const char *name, int argc, void (*func)())
{
    if (argc < -1 || argc > MAX_ARGS) {
        // we could never call it with that many arguments
        message(0, "Evaluator: cannot add function <%s>: invalid argument count %d", name, argc);
        return -1;
    }
    FUNCTION *f = (FUNCTION *)malloc(sizeof(FUNCTION));
    // NOLINTNEXTLINE(bugprone-sizeof-expression): the table holds pointers, so its element is one
    FUNCTION **table = (FUNCTION **)realloc(Function, (nFunction + 1) * sizeof(FUNCTION *));
    char *copy = strdup(name);
    // Taken over even if another allocation failed: realloc has already released the old block.
    // nFunction stays as it was, so the extra element is simply unused.
    if (table != nullptr)
        Function = table;
    if (f == nullptr || table == nullptr || copy == nullptr) {
        message(0, "Evaluator: cannot add function <%s>: out of memory!", name);
        free(f);
        free(copy);
        return -1;
    }
    f->name = copy;
    f->argc = argc;
    f->func = func;
    Function[nFunction++] = f;
    // NOLINTNEXTLINE(bugprone-sizeof-expression): the table holds pointers, so its element is one
    qsort(Function, nFunction, sizeof(FUNCTION *), SortFunction);
    return 0;
}

// Compiled trees still point at these entries, so none may be evaluated afterwards. Deleting such
// a tree later is fine, as free_node does not look at its functions.
void DeleteFunctions()
{
    for (int i = 0; i < nFunction; i++) {
        free(Function[i]->name);
        free(Function[i]);
    }
    free(Function);
    Function = nullptr;
    nFunction = 0;
}

// The slots themselves are static and stay, but a tree compiled earlier now points at emptied
// ones, which the next new variables take over under other names.
void DeleteVariables()
{
    for (int i = 0; i < nVariable; i++) {
        free(Variable[i].name);
        Variable[i].name = nullptr;
        DelResult(&Variable[i].value);
    }
    nVariable = 0;
}

// ---- tokenizer ----

static void out_of_memory()
{
    // a half-built tree is no use to anybody; there is no sane way on
    message(0, "Evaluator: cannot allocate node: out of memory!");
    exit(1);
}

// Explicit ASCII ranges keep the syntax independent of the locale and accept negative char values,
// which isalpha does not.
static bool is_alpha(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

static bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

static bool is_alnum(char c)
{
    return is_alpha(c) || is_digit(c);
}

// Does not free the previous word; Parse has done so before it gets here.
static void set_word(const char *start, size_t len)
{
    Word = (char *)malloc(len + 1);
    if (Word == nullptr)
        out_of_memory();
    memcpy(Word, start, len);
    Word[len] = '\0';
}

// Only spaces and tabs separate tokens; a line break outside a string is garbage.
static void skip_blanks()
{
    while (*ExprPtr == ' ' || *ExprPtr == '\t')
        ExprPtr++;
}

// Moves on to the next token. At the end of the text, and at a character no token starts with, it
// leaves T_UNDEF and an empty Word; further calls there change nothing, so the parser may call it
// once too often.
static void Parse()
{
    free(Word);
    Word = nullptr;
    Token = T_UNDEF;
    Operator = O_UNDEF;

    skip_blanks();
    const char *start = ExprPtr;

    if (is_alpha(*ExprPtr)) {
        while (is_alnum(*ExprPtr))
            ExprPtr++;
        // One qualifier is part of the name: a::b is a single token. The letter after the colons
        // is checked first, so a lone ':' is left for the conditional operator.
        if (ExprPtr[0] == ':' && ExprPtr[1] == ':' && is_alpha(ExprPtr[2])) {
            ExprPtr += 2;
            while (is_alnum(*ExprPtr))
                ExprPtr++;
        }
        Token = T_NAME;
        set_word(start, ExprPtr - start);
    } else if (is_digit(*ExprPtr) || (ExprPtr[0] == '.' && is_digit(ExprPtr[1]))) {
        // Digits with an optional fraction, so 5, 5. and .5 are numbers, but there is no exponent:
        // 1e3 gives the number 1 and then the name e3. A sign is an operator, and 1.2 is one
        // number, so joining two digits as text takes blanks: 1 . 2.
        while (is_digit(*ExprPtr))
            ExprPtr++;
        if (*ExprPtr == '.') {
            ExprPtr++;
            while (is_digit(*ExprPtr))
                ExprPtr++;
        }
        Token = T_NUMBER;
        set_word(start, ExprPtr - start);
    } else if (*ExprPtr == '\'') {
        // Strings have no escape character, so they cannot contain a quote. A missing closing
        // quote ends the string at the end of the text.
        start = ++ExprPtr;
        while (*ExprPtr != '\0' && *ExprPtr != '\'')
            ExprPtr++;
        set_word(start, ExprPtr - start);
        if (*ExprPtr == '\'')
            ExprPtr++;
        Token = T_STRING;
    } else {
        // Searched from the end, where the two-character operators stand: <= has to be tried
        // before <, or it would be split into < and =.
        for (int i = (int)(sizeof(Pattern) / sizeof(Pattern[0])) - 1; i >= 0; i--) {
            if (strncmp(ExprPtr, Pattern[i].pattern, Pattern[i].len) == 0) {
                set_word(ExprPtr, Pattern[i].len);
                ExprPtr += Pattern[i].len;
                Token = T_OPERATOR;
                Operator = Pattern[i].op;
                break;
            }
        }
        if (Token == T_UNDEF) {
            if (*ExprPtr != '\0')
                message(0, "Evaluator: parse error in <%s>: garbage <%s>", quoted(Expression), quoted(ExprPtr));
            set_word("", 0);
        }
    }

    // Skipping the blanks here as well lets the parser's peeks at *ExprPtr work for "f (1)" and "a
    // = 1".
    skip_blanks();
}

// ---- parser ----

static bool is_op(OPERATOR op)
{
    return Token == T_OPERATOR && Operator == op;
}

// Does not return on failure, and every node gets a record, so neither parser nor evaluator checks
// for a missing one.
static NODE *NewNode(TOKEN token, OPERATOR op)
{
    NODE *n = (NODE *)calloc(1, sizeof(NODE));
    if (n == nullptr)
        out_of_memory();
    n->Token = token;
    n->Operator = op;
    n->Result = NewResult();
    if (n->Result == nullptr)
        out_of_memory();
    return n;
}

static NODE *NewString(const char *text)
{
    NODE *n = NewNode(T_STRING, O_UNDEF);
    if (SetResult(&n->Result, R_STRING, text) == nullptr)
        out_of_memory();
    return n;
}

// Takes the place of a missing or refused operand, so that a node still has the children its
// operator or function expects.
static NODE *JunkNode()
{
    return NewString("");
}

static void free_node(NODE *n);

// Refuses the rest of an expression nested too deeply: one message, then the text is
// taken as ended, so that every level still open is patched without further messages.
static void too_deep()
{
    if (!TooDeep)
        // the reason first: the text of so deep an expression is long enough to be cut
        message(0, "Evaluator: syntax error: nested deeper than %d levels in <%s>", MAX_DEPTH, quoted(Expression));
    TooDeep = true;
    // With the text at its end the token is T_UNDEF, which ends each operator loop and argument
    // list on the way out; Compile then finds no leftover word.
    ExprPtr += strlen(ExprPtr);
    Parse();
}

// Hands child over to parent and keeps parent's Depth right. The depth is needed besides Nesting
// because 1+1+1+... is parsed in a loop but grows one level per operator to the left, and
// evaluating or freeing it recurses through all of them. A child already at the bound is swapped
// for an empty leaf.
static void LinkNode(NODE *parent, NODE *child)
{
    if (child->Depth >= MAX_DEPTH) {
        too_deep();
        free_node(child);
        child = JunkNode();
    }
    if (child->Depth + 1 > parent->Depth)
        parent->Depth = child->Depth + 1;
    // NOLINTNEXTLINE(bugprone-sizeof-expression): the table holds pointers, so its element is one
    NODE **c = (NODE **)realloc(parent->Child, (parent->Children + 1) * sizeof(NODE *));
    if (c == nullptr)
        out_of_memory();
    parent->Child = c;
    parent->Child[parent->Children++] = child;
}

// A node for the current operator token with left as its first child; consumes the token.
static NODE *OpNode(NODE *left)
{
    // Created before linking, since LinkNode may hit the depth bound and replace the current
    // token.
    NODE *n = NewNode(Token, Operator);
    LinkNode(n, left);
    Parse();
    return n;
}

// The slot of a name, created with the empty string; null when the table is full.
static VARIABLE *GetVariable(const char *name)
{
    VARIABLE *v = FindVariable(name);
    if (v == nullptr && SetVariableString(name, "") == 0)
        v = FindVariable(name);
    return v;
}

static NODE *Level01();
static NODE *Level03();

// One operand with at most one sign or '!' before it. On entry the current token is the operand's
// first, on return the one behind it. The prefix is applied here, below every binary operator, so
// -2^2 is (-2)^2 = 4.
static NODE *Level11()
{
    OPERATOR prefix = O_UNDEF;
    if (is_op(O_SUB) || is_op(O_ADD) || is_op(O_NOT)) {
        // A leading '+' maps to O_UNDEF and gets no node: it is accepted and dropped.
        prefix = Operator == O_SUB ? O_SGN : Operator == O_NOT ? O_NOT
                                                               : O_UNDEF;
        Parse();
    }

    NODE *root;
    if (is_op(O_BRO)) {
        Parse();
        root = Level01();
        if (!is_op(O_BRC)) {
            if (!TooDeep)
                message(0, "Evaluator: unbalanced parentheses in <%s>", quoted(Expression));
            LinkNode(root, JunkNode());
        }
    } else if (Token == T_NUMBER) {
        root = NewNode(T_NUMBER, O_UNDEF);
        double d = number_read(Word);
        SetResult(&root->Result, R_NUMBER, &d);
    } else if (Token == T_STRING) {
        root = NewString(Word);
    } else if (Token == T_NAME && *ExprPtr == '(') {
        root = NewNode(T_FUNCTION, O_UNDEF);
        root->Function = FindFunction(Word);
        if (root->Function == nullptr) {
            message(0, "Evaluator: unknown function '%s' in <%s>", quoted(Word), quoted(Expression));
            // The arguments are still parsed and linked, so the rest of the text stays in step. At
            // run time they are evaluated too, but the node itself just yields its constant text.
            root->Token = T_STRING;
            SetResult(&root->Result, R_STRING, "");
        }
        Parse();  // the name
        Parse();  // the '('
        if (!is_op(O_BRC)) {
            // Each round takes one argument and the comma behind it. In f(a,,b) the second round
            // starts on a comma, which adds an empty argument, so three are linked.
            for (;;) {
                if (is_op(O_COM)) {
                    message(0, "Evaluator: empty argument in <%s>", quoted(Expression));
                    LinkNode(root, JunkNode());
                    Parse();
                } else {
                    LinkNode(root, Level01());
                    if (is_op(O_COM)) {
                        Parse();
                    } else {
                        if (!is_op(O_BRC) && !TooDeep)
                            message(0, "Evaluator: missing closing brace in <%s>", quoted(Expression));
                        break;
                    }
                }
                // a ',' right before ')' adds no argument
                if (is_op(O_BRC))
                    break;
            }
        }
        FUNCTION *f = root->Function;
        // Missing arguments are filled up, since call_function passes argc of them regardless.
        // Surplus ones stay in the tree and are evaluated, but are not passed on. With argc -1 any
        // count is right.
        if (f != nullptr && f->argc >= 0 && root->Children != f->argc) {
            if (!TooDeep)
                message(0, "Evaluator: wrong number of arguments in <%s>", quoted(Expression));
            while (root->Children < f->argc)
                LinkNode(root, JunkNode());
        }
    } else if (Token == T_NAME) {
        root = NewNode(T_VARIABLE, O_UNDEF);
        root->Variable = GetVariable(Word);
    } else {
        if (!TooDeep)
            message(0, "Evaluator: syntax error in <%s>: <%s>", quoted(Expression), quoted(Word));
        root = JunkNode();
    }

    // Steps over the operand's last token: the number, string, name or closing parenthesis.
    Parse();

    if (prefix == O_SGN || prefix == O_NOT) {
        NODE *n = NewNode(T_OPERATOR, prefix);
        LinkNode(n, root);
        root = n;
    }
    return root;
}

// This and the levels up to Level04 share one scheme: fetch a left operand from the next level,
// and while an operator of this level follows, make the tree so far its left child. That groups
// from the left: 2^3^2 is (2^3)^2 = 64.
static NODE *Level10()
{
    NODE *root = Level11();
    while (is_op(O_POW)) {
        root = OpNode(root);
        LinkNode(root, Level11());
    }
    return root;
}

static NODE *Level09()
{
    NODE *root = Level10();
    while (is_op(O_MUL) || is_op(O_DIV) || is_op(O_MOD)) {
        root = OpNode(root);
        LinkNode(root, Level10());
    }
    return root;
}

// Concatenation ranks with plus and minus, so 1+2 . 3 first adds to 3 and then joins the texts to
// 33.
static NODE *Level08()
{
    NODE *root = Level09();
    while (is_op(O_ADD) || is_op(O_SUB) || is_op(O_CAT)) {
        root = OpNode(root);
        LinkNode(root, Level09());
    }
    return root;
}

// Comparisons yield 1 or 0 and chain as numbers: 3>2>1 is (3>2)>1, that is 1>1, which gives 0.
static NODE *Level07()
{
    NODE *root = Level08();
    while (is_op(O_LT) || is_op(O_LE) || is_op(O_GT) || is_op(O_GE)) {
        root = OpNode(root);
        LinkNode(root, Level08());
    }
    return root;
}

static NODE *Level06()
{
    NODE *root = Level07();
    while (is_op(O_EQ) || is_op(O_NE)) {
        root = OpNode(root);
        LinkNode(root, Level07());
    }
    return root;
}

static NODE *Level05()
{
    NODE *root = Level06();
    while (is_op(O_AND)) {
        root = OpNode(root);
        LinkNode(root, Level06());
    }
    return root;
}

// Looser than '&', so 1|0&0 is 1|(0&0) = 1.
static NODE *Level04()
{
    NODE *root = Level05();
    while (is_op(O_OR)) {
        root = OpNode(root);
        LinkNode(root, Level05());
    }
    return root;
}

// The node has three children: condition, value if true, value if false. Each comes from Level04,
// so a conditional or an assignment inside a branch needs parentheses; in 1?2:0?3:4 the second '?'
// is left over and Compile refuses the text.
static NODE *Level03()
{
    NODE *root = Level04();
    if (is_op(O_CND)) {
        root = OpNode(root);
        LinkNode(root, Level04());
        if (is_op(O_COL)) {
            Parse();
            LinkNode(root, Level04());
        } else {
            if (!TooDeep)
                message(0, "Evaluator: syntax error in <%s>: expecting ':' got '%s'", quoted(Expression),
                        quoted(Word));
            LinkNode(root, JunkNode());
        }
    }
    return root;
}

// An assignment is recognized by peeking past the name for a '=' that is not the start of '=='.
// Its right side is a Level03, so a second assignment there needs parentheses: a=(b=1).
static NODE *Level02()
{
    if (Token == T_NAME && ExprPtr[0] == '=' && ExprPtr[1] != '=') {
        // Looked up before Parse, which frees Word. The target is stored in the node, and only the
        // assigned value becomes a child.
        VARIABLE *v = GetVariable(Word);
        Parse();  // the name; '=' is current now
        NODE *root = NewNode(Token, Operator);
        root->Variable = v;
        Parse();
        LinkNode(root, Level03());
        return root;
    }
    return Level03();
}

// The entry for a whole expression, a parenthesized one or an argument, each made of parts joined
// by ';'. Since all recursion of the parser comes back through here, counting in this one place
// bounds its stack use.
static NODE *Level01()
{
    if (Nesting >= MAX_DEPTH) {
        too_deep();
        return JunkNode();
    }
    Nesting++;
    NODE *root = Level02();
    while (is_op(O_LST)) {
        root = OpNode(root);
        LinkNode(root, Level02());
    }
    Nesting--;
    return root;
}

static void free_node(NODE *n)
{
    if (n == nullptr)
        return;
    for (int i = 0; i < n->Children; i++)
        free_node(n->Child[i]);
    free(n->Child);
    FreeResult(n->Result);
    free(n);
}

// Returns 0 and a tree to be freed with DelTree, or -1 and a null tree if the text starts with no
// word or has a token left over. Other syntax errors are reported and patched with empty operands,
// and still return 0.
int Compile(const char *expression, void **tree)
{
    *tree = nullptr;
    // Only borrowed: the tree copies what it needs, so the caller may release the text after this
    // returns.
    Expression = expression ? expression : "";
    ExprPtr = Expression;
    Nesting = 0;
    TooDeep = false;

    Parse();
    if (*Word == '\0') {
        free(Word);
        Word = nullptr;
        return -1;
    }

    NODE *root = Level01();
    if (*Word != '\0') {
        message(0, "Evaluator: syntax error in <%s>: garbage <%s>", quoted(Expression), quoted(Word));
        free_node(root);
        free(Word);
        Word = nullptr;
        return -1;
    }

    *tree = root;
    free(Word);
    Word = nullptr;
    return 0;
}

// The flag covers just this call, so messages about later expressions quote their text again.
int CompileSecret(const char *expression, void **tree)
{
    Secret = true;
    int ret = Compile(expression, tree);
    Secret = false;
    return ret;
}

void DelTree(void *tree)
{
    free_node((NODE *)tree);
}

// ---- evaluation ----

static int set_empty(NODE *n)
{
    SetResult(&n->Result, R_STRING, "");
    return 0;
}

// Takes on a child's value as the node's own. The type is compared as a whole, so a record with no
// value, or with both a number and a text, is reported as an error and becomes the empty text.
HOT static int forward(NODE *n, RESULT *from)
{
    if (from->type == R_NUMBER) {
        SetResult(&n->Result, R_NUMBER, &from->number);
        return 0;
    }
    if (from->type == R_STRING) {
        SetResult(&n->Result, R_STRING, from->string);
        return 0;
    }
    message(0, "Evaluator: internal error: unhandled type <%d>", from->type);
    set_empty(n);
    return -1;
}

static int set_number(NODE *n, double d)
{
    SetResult(&n->Result, R_NUMBER, &d);
    return 0;
}

// Calls the function with this node's record for the return value and the children's records as
// arguments. All of them belong to the tree, so the function must not free them.
static void call_function(NODE *n)
{
    typedef RESULT *R;
    FUNCTION *f = n->Function;
    // Only a function with argc -1 can be cut short here: arguments past the tenth are evaluated
    // but not passed.
    int count = n->Children < MAX_ARGS ? n->Children : MAX_ARGS;
    R a[MAX_ARGS] = {};
    for (int i = 0; i < count; i++)
        a[i] = n->Child[i]->Result;
    R r = n->Result;
    void (*fn)() = f->func;

    switch (f->argc) {
    // The function has to be defined with exactly the signature its argc selects, since calling
    // through another type is undefined. This form gets the count and an array valid only during
    // the call.
    case -1: reinterpret_cast<void (*)(R, int, R *)>(fn)(r, count, a); break;
    case 0: reinterpret_cast<void (*)(R)>(fn)(r); break;
    case 1: reinterpret_cast<void (*)(R, R)>(fn)(r, a[0]); break;
    case 2: reinterpret_cast<void (*)(R, R, R)>(fn)(r, a[0], a[1]); break;
    case 3: reinterpret_cast<void (*)(R, R, R, R)>(fn)(r, a[0], a[1], a[2]); break;
    case 4: reinterpret_cast<void (*)(R, R, R, R, R)>(fn)(r, a[0], a[1], a[2], a[3]); break;
    case 5: reinterpret_cast<void (*)(R, R, R, R, R, R)>(fn)(r, a[0], a[1], a[2], a[3], a[4]); break;
    case 6:
        reinterpret_cast<void (*)(R, R, R, R, R, R, R)>(fn)(r, a[0], a[1], a[2], a[3], a[4], a[5]);
        break;
    case 7:
        reinterpret_cast<void (*)(R, R, R, R, R, R, R, R)>(fn)(r, a[0], a[1], a[2], a[3], a[4], a[5],
                                                               a[6]);
        break;
    case 8:
        reinterpret_cast<void (*)(R, R, R, R, R, R, R, R, R)>(fn)(r, a[0], a[1], a[2], a[3], a[4],
                                                                  a[5], a[6], a[7]);
        break;
    case 9:
        reinterpret_cast<void (*)(R, R, R, R, R, R, R, R, R, R)>(fn)(r, a[0], a[1], a[2], a[3],
                                                                     a[4], a[5], a[6], a[7], a[8]);
        break;
    case 10:
        reinterpret_cast<void (*)(R, R, R, R, R, R, R, R, R, R, R)>(fn)(
            r, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9]);
        break;
    }
}

HOT static int EvalTree(NODE *n)
{
    // All children run first, so nothing is short-circuited: in c ? (a=1) : (a=2) both assignments
    // happen and a ends up as 2, although the expression yields 1 when c is true. '&' and '|'
    // likewise evaluate both sides.
    for (int i = 0; i < n->Children; i++)
        EvalTree(n->Child[i]);

    switch (n->Token) {
    // The value was stored by the parser. A conversion that an operator caches in it is kept, so
    // the 12 in '12'+x is read as a number only once.
    case T_NUMBER:
    case T_STRING:
        return 0;
    case T_VARIABLE:
        // a name that got no slot (the table was full) reads as the empty string
        if (n->Variable == nullptr)
            return set_empty(n);
        // A copy, so that conversions leave the variable untouched and a later assignment does not
        // reach back: with a at 1, a+(a=5) is 1+5 = 6.
        CopyResult(&n->Result, &n->Variable->value);
        return 0;
    case T_FUNCTION:
        // Emptied first, so a function that stores nothing yields no value instead of that of the
        // previous run.
        DelResult(n->Result);
        call_function(n);
        return 0;
    case T_OPERATOR:
        break;
    default:
        message(0, "Evaluator: internal error: unhandled token <%d>", n->Token);
        set_empty(n);
        return -1;
    }

    // A missing operand stays null; R2N and R2S report that and go on with 0 or no text.
    RESULT *x = n->Children > 0 ? n->Child[0]->Result : nullptr;
    RESULT *y = n->Children > 1 ? n->Child[1]->Result : nullptr;
    RESULT *z = n->Children > 2 ? n->Child[2]->Result : nullptr;
    double a, b;

    switch (n->Operator) {
    case O_LST:
        return forward(n, n->Child[n->Children - 1]->Result);
    case O_SET:
        // an assignment whose name got no slot assigns nothing
        if (n->Variable == nullptr)
            return set_empty(n);
        {
            // CopyResult wants the address of a pointer; as this one is not null, the slot is
            // filled in place.
            RESULT *v = &n->Variable->value;
            CopyResult(&v, x);
        }
        return forward(n, x);
    case O_CND:
        return forward(n, R2N(x) != 0.0 ? y : z);
    case O_OR:
        a = R2N(x);
        b = R2N(y);
        return set_number(n, (a != 0.0 || b != 0.0) ? 1.0 : 0.0);
    case O_AND:
        a = R2N(x);
        b = R2N(y);
        return set_number(n, (a != 0.0 && b != 0.0) ? 1.0 : 0.0);
    case O_EQ:
        // Comparisons work on numbers throughout, so two texts are equal here if they read as the
        // same number, not if their characters match.
        return set_number(n, R2N(x) == R2N(y) ? 1.0 : 0.0);
    case O_NE:
        return set_number(n, R2N(x) != R2N(y) ? 1.0 : 0.0);
    case O_LT:
        return set_number(n, R2N(x) < R2N(y) ? 1.0 : 0.0);
    case O_LE:
        return set_number(n, R2N(x) <= R2N(y) ? 1.0 : 0.0);
    case O_GT:
        return set_number(n, R2N(x) > R2N(y) ? 1.0 : 0.0);
    case O_GE:
        return set_number(n, R2N(x) >= R2N(y) ? 1.0 : 0.0);
    case O_ADD:
        return set_number(n, R2N(x) + R2N(y));
    case O_SUB:
        return set_number(n, R2N(x) - R2N(y));
    case O_MUL:
        return set_number(n, R2N(x) * R2N(y));
    case O_DIV:
    case O_MOD:
        a = R2N(x);
        b = R2N(y);
        // Checked for both operators; the result is 0 rather than an infinity or NaN.
        if (b == 0.0) {
            message(0, "Evaluator: warning: division by zero");
            return set_number(n, 0.0);
        }
        // fmod keeps the sign of the left operand: -7 % 3 is -1.
        return set_number(n, n->Operator == O_DIV ? a / b : fmod(a, b));
    case O_POW:
        a = R2N(x);
        return set_number(n, pow(a, R2N(y)));
    case O_SGN:
        return set_number(n, -R2N(x));
    case O_NOT:
        return set_number(n, R2N(x) == 0.0 ? 1.0 : 0.0);
    case O_CAT: {
        // an operand that holds no value at all contributes no text
        const char *s1 = R2S(x);
        const char *s2 = R2S(y);
        if (s1 == nullptr)
            s1 = "";
        if (s2 == nullptr)
            s2 = "";
        set_string2(n->Result, s1, strlen(s1), s2, strlen(s2));
        return 0;
    }
    default:
        message(0, "Evaluator: internal error: unhandled operator <%d>", n->Operator);
        set_empty(n);
        return -1;
    }
}

int Eval(void *tree, RESULT *result)
{
    return EvalCompare(tree, result, nullptr);
}

// Evaluates a tree and copies its value to result, which must be initialized, its string being
// null or from malloc. With same_text the caller learns whether the text is unchanged; it is 1
// only if the old buffer could be reused, so a first text, a number or a change of buffer size
// gives 0. A null tree yields the empty text.
HOT int EvalCompare(void *tree, RESULT *result, int *same_text)
{
    if (same_text != nullptr)
        *same_text = 0;
    // keep the caller's buffer when the new text has the same size: no allocation per update
    char *keep = nullptr;
    int keep_size = result->size;
    if (result->string != nullptr) {
        keep = result->string;
        // Detached so that DelResult does not free the buffer, which may be used again below.
        result->string = nullptr;
    }
    DelResult(result);

    NODE *root = (NODE *)tree;
    int ret = 0;
    RESULT *from;
    // The literal is only copied from, not freed; size 16 makes the code below give the caller a
    // buffer of its own.
    RESULT empty = {R_STRING, 16, 0.0, (char *)""};
    if (root == nullptr) {
        from = &empty;
    } else {
        ret = EvalTree(root);
        from = root->Result;
    }

    result->type = from->type;
    result->number = from->number;
    if (from->size > 0) {
        char *s = keep;
        // Equal sizes are the usual case thanks to the steps of 16: texts of 3 and 14 characters
        // both use 16 bytes, one of 20 needs 32 and gets a new buffer.
        if (s == nullptr || keep_size != from->size) {
            free(keep);
            s = (char *)malloc(from->size);
            if (s == nullptr) {
                message(0, "Evaluator: cannot allocate result: out of memory!");
                // Without a buffer the record must not claim a text; a number it also holds stays
                // valid.
                result->type &= ~R_STRING;
                return ret;
            }
        }
        const char *text = from->string ? from->string : "";
        // Limited to what fits with a terminator. Comparing len characters alone would take an old
        // "abcd" for a new "abc", so the old text must also end at len.
        size_t len = strnlen(text, from->size - 1);
        // the old text is still in a kept buffer: compared before it is overwritten
        if (same_text != nullptr && s == keep)
            *same_text = strncmp(s, text, len) == 0 && s[len] == '\0';
        // The buffer now belongs to result, so the free at the end must not get it.
        keep = nullptr;
        memcpy(s, text, len);
        s[len] = '\0';
        result->string = s;
        result->size = from->size;
    }
    // Releases the old buffer when the new value has no text; otherwise keep is null by now.
    free(keep);
    return ret;
}

namespace {
// An operator whose text begins with that of another has to stand after it, because Parse searches
// backwards. The element count appears here and in the declaration at the top, and both must
// agree.
const PATTERN Pattern[23] = {
    {";", 1, O_LST},
    {"=", 1, O_SET},
    {"?", 1, O_CND},
    {":", 1, O_COL},
    {"|", 1, O_OR},
    {"&", 1, O_AND},
    {"<", 1, O_LT},
    {">", 1, O_GT},
    {"+", 1, O_ADD},
    {"-", 1, O_SUB},
    {".", 1, O_CAT},
    {"*", 1, O_MUL},
    {"/", 1, O_DIV},
    {"%", 1, O_MOD},
    {"^", 1, O_POW},
    {"!", 1, O_NOT},
    {"(", 1, O_BRO},
    {",", 1, O_COM},
    {")", 1, O_BRC},
    {"==", 2, O_EQ},
    {"!=", 2, O_NE},
    {"<=", 2, O_LE},
    {">=", 2, O_GE},
};
}  // namespace
