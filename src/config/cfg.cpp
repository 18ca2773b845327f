/*
 * Reads a configuration file of nested brace sections into one array of keys and values, sorted
 * without regard to case, and answers lookups by bisection. cfg_init and cfg_load both go through
 * cfg_open, which passes an open descriptor to cfg_read; that splits each line and stores it with
 * cfg_add. cfg_cmd uses the same cfg_add with a higher lock, so a value it stored first survives a
 * later file. Values are kept as expression text: cfg_get and cfg_number compile and evaluate them
 * on each call, while cfg_get_raw returns the text itself. All of them share the file-static
 * store, which cfg_exit empties.
 */
#include "config/cfg.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "core/debug.h"
#include "core/notify.h"
#include "expr/evaluator.h"

// The entry owns key and val as separate heap strings, so growing or shifting the array moves only
// the pointers. lock ranks the source: 0 for the file, 1 for -c.
typedef struct ENTRY {
    char *key;
    char *val;
    int lock;
    int line;     // where the file set it last; 0 for -c
    int dquoted;  // the file wrote it inside double quotes, which the reader removed
} ENTRY;

// When set, called with the path once the file is open and before the opened file is examined.
void (*cfg_opened_hook)(const char *file) = nullptr;

// Must stay sorted by strcasecmp, since cfg_find bisects it; null until the first cfg_add.
static ENTRY *Config = nullptr;
static int nConfig = 0;
static char *Config_File = nullptr;

static bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

// Plain ASCII ranges, so the locale cannot change which keys are valid.
static bool is_alpha(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

static bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// Letters and '_' anywhere; digits, '-' and '.' not first (a digit may with numstart).
static bool validchars(const char *s, int numstart)
{
    for (const char *p = s; *p; p++) {
        char c = *p;
        if (is_alpha(c) || c == '_')
            continue;
        if (is_digit(c) || c == '-' || c == '.') {
            // with numstart "2nd" passes, without it not; "-a" and ".a" fail either way
            if (p == s && !(numstart && is_digit(c)))
                return false;
            continue;
        }
        return false;
    }
    // an empty string passes too, which lets a section go without a name
    return true;
}

// Trims blanks, ends the text at a line feed and, with strip_comments, at an
// unquoted '#' that no backslash protects. Works in place.
static char *strip(char *s, int strip_comments)
{
    while (is_blank(*s))
        s++;

    char quote = 0;
    char *p;
    for (p = s; *p; p++) {
        if (*p == '\n')
            break;
        // only the same quote character ends a quoted part, so "it's # 1" keeps both its
        // apostrophe and its '#'
        if (quote) {
            if (*p == quote)
                quote = 0;
            continue;
        }
        if (*p == '"' || *p == '\'') {
            quote = *p;
            continue;
        }
        // p == s keeps p[-1] inside the text; the backslash of a protected '#' stays in the result
        if (strip_comments && *p == '#' && (p == s || p[-1] != '\\'))
            break;
    }
    *p = '\0';

    while (p > s && is_blank(p[-1]))
        *--p = '\0';
    return s;
}

// Looks only at the part after the last dot, in any case: "db.Password" is secret, "password.host"
// is not.
int cfg_secret(const char *key)
{
    const char *name = strrchr(key, '.');
    name = name ? name + 1 : key;
    return strncasecmp(name, "pass", 4) == 0;
}

// A key's value as a message may quote it.
static const char *shown(const char *key, const char *value)
{
    return cfg_secret(key) ? MESSAGE_MASK : value;
}

// Compiles a key's value; a secret one is masked in the parser's messages.
static int compile_value(const char *key, const char *value, void **tree)
{
    return cfg_secret(key) ? CompileSecret(value, tree) : Compile(value, tree);
}

// Resolves the escapes inside single quotes; the result is a new string. key is for messages.
static char *dequote(const char *key, const char *string)
{
    size_t len = strlen(string);
    // no step below writes more characters than it reads, so the input's length is enough
    char *buffer = (char *)malloc(len + 1);
    if (buffer == nullptr)
        return nullptr;

    bool quoted = false;
    const char *s = string;
    char *q = buffer;
    while (*s) {
        // the quotes are copied too, as the stored value is still an expression to compile
        if (*s == '\'') {
            quoted = !quoted;
            *q++ = *s++;
            continue;
        }
        if (quoted && *s == '\\' && s[1] != '\0') {
            if (s[1] >= '0' && s[1] <= '7') {
                int n = 0, value = 0;
                // at most three octal digits: \101 gives 1*64 + 0*8 + 1 = 65, the letter A
                while (n < 3 && s[1 + n] >= '0' && s[1 + n] <= '7') {
                    value = value * 8 + (s[1 + n] - '0');
                    n++;
                }
                if (value >= 1 && value <= 255) {
                    *q++ = (char)value;
                    s += 1 + n;
                } else {
                    // \0 would end the string early and \400 is 256, too large for a byte; of \400
                    // the text "00" remains
                    message(0, "WARNING: illegal '\\' in <%s>", shown(key, string));
                    s += 2;  // the rest of the digits stays as text
                }
                continue;
            }
            *q++ = s[1];
            s += 2;
            continue;
        }
        *q++ = *s++;
    }
    *q = '\0';
    return buffer;
}

// The full key: section.key, or the key alone outside any section.
static std::string full_key(const char *section, const char *key)
{
    if (section == nullptr || *section == '\0')
        return key ? key : "";
    return std::string(section) + "." + (key ? key : "");
}

// Bisection over the sorted store; returns the index, or -(insertion point) - 1.
static int cfg_find(const char *key)
{
    int lo = 0, hi = nConfig - 1;
    while (lo <= hi) {
        int mid = lo + (hi - lo) / 2;
        int c = strcasecmp(key, Config[mid].key);
        if (c == 0)
            return mid;
        if (c < 0)
            hi = mid - 1;
        else
            lo = mid + 1;
    }
    // the extra 1 keeps a miss at slot 0 apart from a hit at 0: it returns -1, and a miss at slot
    // 3 returns -4
    return -lo - 1;
}

// The pointer holds only until the next cfg_add or cfg_exit, which may move or free the array.
static ENTRY *cfg_lookup(const char *section, const char *key)
{
    std::string k = full_key(section, key);
    int i = cfg_find(k.c_str());
    return i >= 0 ? &Config[i] : nullptr;
}

// Stores a copy of val under the full key, replacing an entry whose key differs at most in case;
// the first spelling of the key stays. Returns 0, or -1 when out of memory, with the store's
// contents unchanged.
static int cfg_add(const char *section, const char *key, const char *val, int lock, int line = 0, int dquoted = 0)
{
    std::string k = full_key(section, key);
    int i = cfg_find(k.c_str());

    if (i >= 0) {
        ENTRY *e = &Config[i];
        // a -c value stored with lock 1 stays when the file offers its own with lock 0; that
        // counts as success, so reading goes on
        if (e->lock > lock)
            return 0;
        message(2, "cfg: Warning: key <%s>: value <%s> overwritten with <%s>", k.c_str(), shown(e->key, e->val),
                shown(e->key, val));
        // the new copy is made before the old value is freed, so a failure leaves the entry whole
        char *v = dequote(e->key, val);
        if (v == nullptr) {
            message(0, "cfg: out of memory");
            return -1;
        }
        free(e->val);
        e->val = v;
        e->line = line;
        e->dquoted = dquoted;
        return 0;
    }

    // inserting at the bisection point keeps the store sorted without a full re-sort
    int at = -i - 1;
    char *kk = strdup(k.c_str());
    char *v = dequote(kk ? kk : "", val);
    ENTRY *grown = (ENTRY *)realloc(Config, (nConfig + 1) * sizeof(ENTRY));
    if (kk == nullptr || v == nullptr || grown == nullptr) {
        free(kk);
        free(v);
        // realloc has already released the old block, so the larger one must be kept even though
        // nothing is added
        if (grown)
            Config = grown;
        message(0, "cfg: out of memory");
        return -1;
    }
    Config = grown;
    // with 5 entries and at == 2, entries 2 to 4 move up to 3 to 5
    memmove(&Config[at + 1], &Config[at], (nConfig - at) * sizeof(ENTRY));
    Config[at].key = kk;
    Config[at].val = v;
    Config[at].lock = lock;
    Config[at].line = line;
    Config[at].dquoted = dquoted;
    nConfig++;
    return 0;
}

// Reads the file already opened and checked as fd; closes it.
static int cfg_read(int fd, const char *file)
{
    // from here on the stream owns fd, and fclose closes both; only a failed fdopen leaves fd to
    // close by hand
    FILE *stream = fdopen(fd, "r");
    if (stream == nullptr) {
        message(0, "open(%s) failed: %s", file, strerror(errno));
        close(fd);
        return -1;
    }

    char section[256] = "";
    char buffer[256];
    int lineno = 0;
    int opened[128];  // the line of each open section, innermost last
    int depth = 0;
    const char *error = nullptr;
    std::string text;  // the error with its name filled in

    while (fgets(buffer, sizeof(buffer), stream) != nullptr) {
        lineno++;

        char *line = strip(buffer, 1);
        if (*line == '\0')
            continue;

        char *key = line;
        char *val = line;
        while (*val && !is_blank(*val))
            val++;
        if (*val)
            *val++ = '\0';
        val = strip(val, 1);

        bool section_open = false;
        int dquoted = 0;
        size_t vlen = strlen(val);
        // tested before the double quotes, so a value ending in '{' opens a section: "item box {"
        // has the key "item" and the name "box"
        if (vlen > 0 && val[vlen - 1] == '{') {
            section_open = true;
            val[vlen - 1] = '\0';
            val = strip(val, 0);
        } else if (vlen > 0 && val[0] == '"' && val[vlen - 1] == '"') {
            val[vlen - 1] = '\0';
            // a lone '"' is both first and last character; it is already cut to an empty value and
            // must not be stepped over
            if (vlen > 1)
                val++;
            dquoted = 1;
        }

        bool section_close = strcmp(key, "}") == 0;
        // '}' has to be recognised before validchars, which would refuse it as a key
        if (section_close) {
            if (section_open || *val) {
                error = "garbage after '}'";
                break;
            }
        } else if (!validchars(key, 0)) {
            error = "key";
            text = std::string("key '") + key + "' is invalid";
            break;
        }

        if (section_open) {
            if (!validchars(val, 1)) {
                error = "section";
                text = std::string("section '") + val + "' is invalid";
                break;
            }
            size_t len = strlen(section);
            // the 3 covers the '.', the ':' and the final null, so the snprintf below never cuts
            // the path short
            if (len + strlen(key) + strlen(val) + 3 > sizeof(section)) {
                error = "section buffer overflow";
                break;
            }
            std::string next = section;
            if (len)
                next += '.';
            // inside "a", the line "item box {" makes the section "a.item:box"
            next += key;
            if (*val) {
                next += ':';
                next += val;
            }
            snprintf(section, sizeof(section), "%s", next.c_str());
            // each level adds at least two characters after the first, so section is full at 127
            // levels and opened has room for them
            if (depth < (int)(sizeof(opened) / sizeof(opened[0])))
                opened[depth] = lineno;
            depth++;
            continue;
        }

        if (section_close) {
            if (*section == '\0') {
                error = "unmatched closing brace";
                break;
            }
            char *dot = strrchr(section, '.');
            if (dot)
                *dot = '\0';
            else
                *section = '\0';
            if (depth > 0)
                depth--;
            continue;
        }

        if (cfg_add(section, key, val, 0, lineno, dquoted) < 0) {
            fclose(stream);
            return -1;
        }
    }

    // only the end of the file gets here without an error, and by then each section must be closed
    if (error == nullptr && *section != '\0')
        error = "unbalanced braces";

    fclose(stream);

    if (error) {
        if (text.empty())
            text = error;
        message(0, "error in config file '%s' line %d: %s", file, lineno, text.c_str());
        // the end of the file is not where the mistake is: name the section left open
        if (strcmp(error, "unbalanced braces") == 0 && depth > 0 && depth <= (int)(sizeof(opened) / sizeof(opened[0])))
            message(0, "cfg: the section '%s' opened on line %d is never closed: add its '}'", section,
                    opened[depth - 1]);
        return -1;
    }
    return 0;
}

// Refuses what is not a regular file of ours that only we may access.
static int cfg_check(const struct stat *st, const char *file)
{
    // an empty configuration given as /dev/null passes without the owner and mode checks
    if (S_ISCHR(st->st_mode) && strcmp(file, "/dev/null") == 0)
        return 0;
    int error = 0;
    // file type and ownership are both reported before refusing, so one run can show both problems
    if (!S_ISREG(st->st_mode)) {
        message(0, "security error: '%s' is not a regular file", file);
        error = 1;
    }
    // a credential that systemd copied for the service is ours but keeps root's group
    bool group_ok = st->st_gid == getegid() || (st->st_gid == 0 && notify_credential(file));
    if (st->st_uid != geteuid() || !group_ok) {
        message(0, "security error: owner and/or group of '%s' don't match", file);
        message(0, "run: chown %d:%d %s (the user and group velmora runs as)", (int)geteuid(), (int)getegid(), file);
        error = 1;
    }
    // any group or other bit refuses the file, execute included: 0640 & 077 is 040
    if (st->st_mode & 077) {
        message(0, "security error: group or other have access to '%s'", file);
        if (S_ISREG(st->st_mode))
            message(0, "run: chmod 600 %s", file);
        return -1;
    }
    return error ? -1 : 0;
}

// Looks at the file by path, opens it, then looks again through the descriptor, which a rename
// cannot redirect. O_NONBLOCK keeps open from waiting on a FIFO put there in between, and
// O_CLOEXEC keeps the descriptor out of programs started later. checked turns on cfg_check for
// both looks.
static int cfg_open(const char *file, int checked)
{
    // a first look, so that a device or FIFO is refused without being opened
    struct stat st;
    if (stat(file, &st) == -1) {
        message(0, "stat(%s) failed: %s", file, strerror(errno));
        return -1;
    }
    if (checked && cfg_check(&st, file) < 0)
        return -1;

    // the path may change under us: check and read the one file that was opened
    int fd = open(file, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd == -1) {
        message(0, "open(%s) failed: %s", file, strerror(errno));
        return -1;
    }
    if (cfg_opened_hook)
        cfg_opened_hook(file);
    if (fstat(fd, &st) == -1) {
        message(0, "stat(%s) failed: %s", file, strerror(errno));
        close(fd);
        return -1;
    }
    if (checked && cfg_check(&st, file) < 0) {
        close(fd);
        return -1;
    }

    // cfg_read has closed fd on failure as well; entries stored before the faulty line remain
    // until cfg_exit
    if (cfg_read(fd, file) < 0)
        return -1;

    char *copy = strdup(file);
    if (copy == nullptr) {
        message(0, "cfg: out of memory");
        return -1;
    }
    // replaced only after a complete read, so cfg_source names the last file that loaded
    free(Config_File);
    Config_File = copy;
    return 0;
}

int cfg_init(const char *file)
{
    return cfg_open(file, 1);
}

// Same as cfg_init but without the demands on type, owner and mode.
int cfg_load(const char *file)
{
    return cfg_open(file, 0);
}

// Visits the entries in key order, not file order. fn must not add keys: an insertion shifts the
// entries behind it, and one could be visited twice.
void cfg_walk(void (*fn)(const char *key, const char *val, int line, int dquoted, void *data), void *data)
{
    for (int i = 0; i < nConfig; i++)
        fn(Config[i].key, Config[i].val, Config[i].line, Config[i].dquoted, data);
}

// Lists the distinct names of the sections written as kind:name, from the keys stored under them,
// so a section without keys does not appear. The caller frees the result.
char *cfg_names(const char *kind)
{
    std::string prefix = std::string(kind) + ":";
    std::string names;
    for (int i = 0; i < nConfig; i++) {
        const char *key = Config[i].key;
        if (strncasecmp(key, prefix.c_str(), prefix.size()) != 0)
            continue;
        const char *name = key + prefix.size();
        const char *dot = strchr(name, '.');
        std::string quoted = "'";
        quoted.append(name, dot ? (size_t)(dot - name) : strlen(name));
        quoted += "'";
        // the quotes are part of the search, so 'box' is not taken for a repeat when only 'box2'
        // is listed
        if (names.find(quoted) != std::string::npos)
            continue;
        if (!names.empty())
            names += ", ";
        names += quoted;
    }
    return strdup(names.empty() ? "none" : names.c_str());
}

void cfg_explain_empty(const char *section, const char *key)
{
    const char *raw = cfg_get_raw(section, key, nullptr);
    // a quoted text, a number or an expression with operators ends the function without a message
    if (raw == nullptr || !is_alpha(*raw))
        return;
    for (const char *p = raw; *p; p++)
        if (!is_alpha(*p) && !is_digit(*p) && *p != '_')
            return;
    // a bare word is a variable name, and an unknown variable is empty
    message(0, "the value %s is read as a variable name, not as text: write %s '%s'", raw, key, raw);
}

// Takes "key=value" split at the first '=', so the value may contain more of them. Returns -1 when
// either side is empty or the key is invalid; "key = 1" fails because of the blank left after the
// key.
int cfg_cmd(const char *arg)
{
    std::string copy = arg ? arg : "";
    // '#' is no comment here, so it stays in the value
    char *s = strip(copy.data(), 0);
    char *eq = strchr(s, '=');
    if (eq == nullptr)
        return -1;
    *eq = '\0';
    const char *key = s;
    const char *val = eq + 1;
    if (*key == '\0' || *val == '\0' || !validchars(key, 0))
        return -1;
    // the key may carry its section, as in "a.b=1", so no separate section is passed
    return cfg_add(nullptr, key, val, 1);
}

const char *cfg_source()
{
    return Config_File ? Config_File : "";
}

// The text belongs to the store: it must not be freed, and it is gone once the key is overwritten
// or cfg_exit runs. defval is returned as it was passed.
const char *cfg_get_raw(const char *section, const char *key, const char *defval)
{
    ENTRY *e = cfg_lookup(section, key);
    return e ? e->val : defval;
}

// The result is a new string for the caller to free, or null when there is neither a value nor a
// defval. A key set to nothing gives "" rather than defval; a value that fails to compile or
// evaluate gives defval.
char *cfg_get(const char *section, const char *key, const char *defval)
{
    const char *raw = cfg_get_raw(section, key, nullptr);
    if (raw == nullptr)
        return defval ? strdup(defval) : nullptr;
    if (*raw == '\0')
        return strdup("");

    void *tree = nullptr;
    char *out = nullptr;
    if (compile_value(key ? key : "", raw, &tree) == 0) {
        RESULT result = {0, 0, 0.0, nullptr};
        if (Eval(tree, &result) == 0) {
            // a result without any value (a function that set none) reads as empty text
            const char *s = result.type ? R2S(&result) : nullptr;
            out = strdup(s ? s : "");
        }
        // only after the strdup above, since s was read out of result
        DelResult(&result);
    }
    DelTree(tree);

    if (out == nullptr && defval)
        out = strdup(defval);
    return out;
}

// Returns 1 for a value in range and 0 for a missing or empty one, when *value is defval without a
// range check. Returns -1 on failure: *value is defval if the expression failed, or the nearer
// limit if the number was out of range.
int cfg_number(const char *section, const char *key, int defval, int min, int max, int *value)
{
    *value = defval;

    const char *raw = cfg_get_raw(section, key, nullptr);
    if (raw == nullptr || *raw == '\0')
        return 0;

    void *tree = nullptr;
    if (compile_value(key ? key : "", raw, &tree) != 0) {
        DelTree(tree);
        return -1;
    }
    RESULT result = {0, 0, 0.0, nullptr};
    if (Eval(tree, &result) != 0) {
        DelResult(&result);
        DelTree(tree);
        return -1;
    }
    double number = R2N(&result);
    DelResult(&result);
    DelTree(tree);

    // truncate toward zero; values beyond int end at its limits
    int n;
    // casting a NaN or an out-of-range double to int is undefined, so these are sorted out first;
    // 3.9 becomes 3 and -3.9 becomes -3
    if (isnan(number))
        n = 0;
    else if (number >= (double)INT_MAX)
        n = INT_MAX;
    else if (number <= (double)INT_MIN)
        n = INT_MIN;
    else
        n = (int)number;
    *value = n;

    // a key outside any section is shown by its name alone
    std::string name = full_key(section, key);
    if (n < min) {
        message(0, "bad '%s' value '%d' in %s, minimum is %d", name.c_str(), n, cfg_source(), min);
        *value = min;
        return -1;
    }
    // a max of -1, or one not above min, means there is no upper limit
    if (max > min && max != -1 && n > max) {
        message(0, "bad '%s' value '%d' in %s, maximum is %d", name.c_str(), n, cfg_source(), max);
        *value = max;
        return -1;
    }
    return 1;
}

// Joins the keys under section with '|', in key order; the caller frees the result, which is ""
// when there are none.
char *cfg_list(const char *section)
{
    std::string out;
    std::string prefix = section && *section ? std::string(section) + "." : "";
    for (int i = 0; i < nConfig; i++) {
        const char *k = Config[i].key;
        if (prefix.empty()) {
            // outside any section: the keys that belong to none
            if (strchr(k, '.') || strchr(k, ':'))
                continue;
        } else if (strncasecmp(k, prefix.c_str(), prefix.size()) != 0) {
            continue;
        }
        if (!out.empty())
            out += '|';
        // the section's own prefix is dropped but deeper ones stay: for "a", the key "a.b.c" is
        // listed as "b.c"
        out += k + prefix.size();
    }
    return strdup(out.c_str());
}

// Frees the store and resets it to its starting state, so a file can be loaded afresh. Text
// obtained from cfg_get_raw or cfg_source is invalid afterwards; strings from cfg_get are the
// caller's and remain.
int cfg_exit()
{
    for (int i = 0; i < nConfig; i++) {
        free(Config[i].key);
        free(Config[i].val);
    }
    free(Config);
    Config = nullptr;
    nConfig = 0;
    free(Config_File);
    Config_File = nullptr;
    return 0;
}
