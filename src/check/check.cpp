/*
 * Checks a configuration file without running a display, prints one line for each finding and
 * returns a code for the outcome. check_file hooks the message output into Captured, loads the
 * file, copies its settings into Settings and registers the plugin functions; then it checks each
 * setting alone, the display section, and the layout against the display's size. The checks add to
 * Findings, which is sorted and printed at the end. These vectors are shared file-wide, so only
 * one check can run at a time, and Captured must be emptied before a step whose messages are to be
 * read on their own.
 */
#include "check/check.h"

#include <ctype.h>
#include <errno.h>
#include <grp.h>
#include <pwd.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "config/cfg.h"
#include "core/debug.h"
#include "daemon/drv.h"
#include "drivers/drv_generic.h"
#include "expr/evaluator.h"
#include "plugins/plugin.h"

namespace {

struct FINDING {
    // 0 when there is no place in the file to point at, such as for a missing key; these findings
    // sort first and print without a line number.
    int line;
    int error;  // 1 error, 0 warning
    // Empty when the finding belongs to no key or section; the printed line then leaves out the
    // key and the colon after it.
    std::string key;
    std::string text;
};

struct SETTING {
    std::string key;  // full key as stored
    // The value as the store holds it: text still has its single quotes, which is how literal()
    // tells it from an expression.
    std::string val;
    int line;
    // Set when the value stood in double quotes. They are gone from val by then, so this flag is
    // the only sign of them.
    int dquoted;
};

// A key form: literal text, '#' for a decimal number, '*' for any rest.
struct FORM {
    const char *form;
    int string;  // the value is text, written in single quotes
};

}  // namespace

static std::string File;
static std::vector<FINDING> Findings;
static std::vector<SETTING> Settings;
// Level 0 messages in the order they came. The checks recognise them by their wording, so a
// message reworded in the reader or the evaluator must be changed here too.
static std::vector<std::string> Captured;

static void capture(int level, const char *text)
{
    if (level == 0)
        Captured.push_back(text);
}

static void add(int error, int line, const std::string &key, const std::string &text)
{
    Findings.push_back(FINDING{line, error, key, text});
}

static bool iequal(const std::string &a, const std::string &b)
{
    return strcasecmp(a.c_str(), b.c_str()) == 0;
}

static std::string lower(std::string s)
{
    // The cast matters: tolower is undefined for a negative char, which a byte above 127 can be.
    for (char &c : s)
        c = (char)tolower((unsigned char)c);
    return s;
}

// ---- the keys each part of the daemon reads ----

static const FORM TopKeys[] = {
    {"Display", 1},
    {"Layout", 1},
    {"Quiet", 0},
    {"i2c_sensors-path", 1},
};

// "Size#" stands for the sizes of single controllers, Size1, Size2 and so on; check_display adds
// them up when there is no plain Size.
static const FORM DisplayKeys[] = {
    {"Driver", 1},
    {"Model", 1},
    {"Bus", 1},
    {"Port", 1},
    {"Device", 0},
    {"Bits", 0},
    {"UseBusy", 0},
    {"Controllers", 0},
    {"Size", 1},
    {"Size#", 1},
    {"GPOs", 0},
    {"Backlight", 0},
    {"Brightness", 0},
    {"asc255bug", 0},
    {"Icons", 0},
    {"Charmap", 1},
    {"Wire.RS", 1},
    {"Wire.RW", 1},
    {"Wire.ENABLE", 1},
    {"Wire.ENABLE2", 1},
    {"Wire.ENABLE3", 1},
    {"Wire.ENABLE4", 1},
    {"Wire.BACKLIGHT", 1},
    {"Wire.GPO", 1},
    {"Wire.POWER", 1},
    {"Wire.D4", 1},
    {"Wire.D5", 1},
    {"Wire.D6", 1},
    {"Wire.D7", 1},
    {"Timing.fuzz", 0},
    {"Timing.CY", 0},
    {"Timing.PW", 0},
    {"Timing.AS", 0},
    {"Timing.AH", 0},
    {"Timing.GPO_ST", 0},
    {"Timing.GPO_PW", 0},
    {"Timing.INIT1", 0},
    {"Timing.INIT2", 0},
    {"Timing.EXEC", 0},
    {"Timing.WRCG", 0},
    {"Timing.CLEAR", 0},
    {"Timing.HOME", 0},
    {"Timing.ONOFF", 0},
    {"Timing.POWER", 0},
    {"Wire.D0", 1},
    {"Wire.D1", 1},
    {"Wire.D2", 1},
    {"Wire.D3", 1},
    {"Refresh", 0},
    {"Speed", 0},
};

// Used instead of DisplayKeys, not in addition to it, so a Wire or Bus key in an SSD1306 section
// is reported as one that nothing reads.
static const FORM Ssd1306Keys[] = {
    {"Driver", 1},
    {"Model", 1},
    {"Size", 1},
    {"Port", 1},
    {"Device", 0},
    {"Rotate", 0},
    {"Contrast", 0},
    {"Brightness", 0},
    {"Backlight", 0},
    {"Invert", 0},
    {"Charmap", 1},
    {"Refresh", 0},
};

static const FORM ServerKeys[] = {
    {"Listen", 1},
    {"Port", 0},
    {"Clients", 0},
    {"Duration", 0},
    {"Priority", 1},
};

// Searched for every widget, together with the table of its class. A widget whose class is missing
// or unknown has only these three keys.
static const FORM WidgetCommon[] = {{"class", 1}, {"foreground", 1}, {"background", 1}};
// Keys marked 0 may hold an expression, so a bare variable name passes there; for keys marked 1
// check_setting reports it as text without quotes.
static const FORM TextKeys[] = {{"expression", 0}, {"prefix", 1}, {"postfix", 1}, {"style", 1}, {"width", 0}, {"precision", 0}, {"align", 1}, {"update", 0}, {"speed", 0}};
static const FORM BarKeys[] = {{"expression", 0}, {"expression2", 0}, {"min", 0}, {"max", 0}, {"length", 0}, {"direction", 1}, {"style", 1}, {"update", 0}, {"barcolor0", 1}, {"barcolor1", 1}};
static const FORM IconKeys[] = {{"speed", 0}, {"visible", 0}, {"Bitmap.Row#", 1}};
static const FORM GpoKeys[] = {{"expression", 0}, {"update", 0}};
static const FORM TimerKeys[] = {{"expression", 0}, {"update", 0}, {"active", 0}};
static const FORM KeypadKeys[] = {{"expression", 0}, {"state", 1}, {"position", 1}};

// check_layout works out positions only for the two Row and Col forms; the other forms are known
// keys without a checked place.
static const FORM LayoutKeys[] = {
    {"Row#.Col#", 1},
    {"Layer:#.Row#.Col#", 1},
    {"Layer:#.X#.Y#", 1},
    {"GPO#", 1},
    {"Timer#", 1},
    {"Keypad#", 1},
};

static const FORM Pop3Keys[] = {{"server#", 1}, {"user#", 1}, {"password#", 1}, {"port#", 0}, {"Timeout", 0}, {"ConnectTimeout", 0}, {"ReplyTimeout", 0}};
static const FORM KvvKeys[] = {{"StationID", 1}, {"Host", 1}, {"Proxy", 1}, {"Port", 0}, {"Refresh", 0}, {"Abbreviate", 0}};
static const FORM ImonKeys[] = {{"Host", 1}, {"Port", 0}, {"Pass", 1}, {"Timeout", 0}, {"ConnectTimeout", 0}, {"ReplyTimeout", 0}};
static const FORM TelmonKeys[] = {{"Host", 1}, {"Port", 0}, {"Phonebook", 1}, {"Timeout", 0}, {"ConnectTimeout", 0}, {"ReplyTimeout", 0}};
static const FORM SetiKeys[] = {{"Directory", 1}};

// A pointer and a count over one of the static tables above. It owns nothing, so copies are cheap
// and stay valid.
struct KEYS {
    const FORM *forms;
    size_t n;
};
// Takes the array itself: with a pointer the sizeof division would give a wrong count.
#define KEYS_OF(table)                              \
    KEYS                                            \
    {                                               \
        (table), sizeof(table) / sizeof((table)[0]) \
    }

// Walks form and key side by side, ignoring case. "Row#.Col#" matches "row2.col10", but not "row2"
// or "row2.col10x", because both strings must end together.
static bool match(const char *form, const char *key)
{
    while (*form) {
        if (*form == '*')
            return true;
        if (*form == '#') {
            // '#' needs at least one digit and then takes the whole run, so "Size#" does not match
            // plain "Size"; that is why both are in the table.
            if (!isdigit((unsigned char)*key))
                return false;
            while (isdigit((unsigned char)*key))
                key++;
            form++;
            continue;
        }
        if (tolower((unsigned char)*form) != tolower((unsigned char)*key))
            return false;
        form++;
        key++;
    }
    return *key == '\0';
}

// Returns the first form that matches, or null for an unknown key. The pointer leads into a static
// table, so it outlives the vector passed in.
static const FORM *find_form(const std::vector<KEYS> &tables, const std::string &key)
{
    for (const KEYS &t : tables)
        for (size_t i = 0; i < t.n; i++)
            if (match(t.forms[i].form, key.c_str()))
                return &t.forms[i];
    return nullptr;
}

// Edit distance without regard to case: the least number of inserted, removed or replaced
// characters. "Drivr" to "Driver" is 1. One row of the usual table is kept and overwritten for
// each character of a.
static size_t distance(const std::string &a, const std::string &b)
{
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); j++)
        row[j] = j;
    for (size_t i = 1; i <= a.size(); i++) {
        // Holds the value up and to the left, which the overwriting of row would otherwise lose;
        // it is refreshed from the saved up at the end of each step.
        size_t diag = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); j++) {
            size_t up = row[j];
            size_t same = tolower((unsigned char)a[i - 1]) == tolower((unsigned char)b[j - 1]) ? 0 : 1;
            // At this point row[j] is still the value from the previous character of a, while
            // row[j - 1] is already the new one.
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + same});
            diag = up;
        }
    }
    return row[b.size()];
}

// The closest known key without numbers, if it is close enough to be a slip.
static std::string nearest(const std::vector<KEYS> &tables, const std::string &key)
{
    std::string best;
    // Only a distance below 3 counts, so a hint is at most two edits away; otherwise the result is
    // empty. On a tie the earlier form stays.
    size_t best_d = 3;
    for (const KEYS &t : tables)
        for (size_t i = 0; i < t.n; i++) {
            std::string f = t.forms[i].form;
            // A form with a placeholder is not a key one could write, so it is not offered as a
            // hint.
            if (f.find('#') != std::string::npos || f.find('*') != std::string::npos)
                continue;
            size_t d = distance(key, f);
            if (d < best_d) {
                best_d = d;
                best = f;
            }
        }
    return best;
}

// ---- values ----

// A value that is one quoted string or a plain number, as the store holds it; 0 otherwise.
static int literal(const std::string &val, std::string *out)
{
    // The second quote must be the last character, so an expression such as 'a' . 'b' is not taken
    // for one string although it starts and ends with a quote.
    if (val.size() >= 2 && val.front() == '\'' && val.back() == '\'' &&
        val.find('\'', 1) == val.size() - 1) {
        *out = val.substr(1, val.size() - 2);
        return 1;
    }
    if (!val.empty()) {
        // The number must use up the whole value: "20" is one, but "20x4" stops at the x and is
        // not.
        char *end;
        (void)strtod(val.c_str(), &end);
        if (*end == '\0' && end != val.c_str()) {
            *out = val;
            // 2 tells a number from the 1 of a quoted string; the Device check relies on the
            // difference. On 0 *out is left as it was.
            return 2;
        }
    }
    return 0;
}

// True for a value that looks like a word someone forgot to quote: it starts with a letter or
// underscore and goes on with letters, digits, '_', '-' or spaces. HD44780 qualifies, 20x4 does
// not because it starts with a digit.
static bool bare_word(const std::string &val)
{
    if (val.empty() || !(isalpha((unsigned char)val[0]) || val[0] == '_'))
        return false;
    for (char c : val)
        if (!(isalnum((unsigned char)c) || c == '_' || c == '-' || c == ' '))
            return false;
    return true;
}

static std::string full_key(const std::string &section, const std::string &key)
{
    // Top-level keys are stored without a leading dot, so an empty section adds none.
    if (section.empty())
        return key;
    std::string full = section;
    full += '.';
    full += key;
    return full;
}

// Looks a key up without regard to case; the first match wins. The pointer leads into Settings and
// holds only as long as that vector is not changed.
static const SETTING *setting(const std::string &section, const std::string &key)
{
    std::string full = full_key(section, key);
    for (const SETTING &s : Settings)
        if (iequal(s.key, full))
            return &s;
    return nullptr;
}

// The text a key holds when it is a literal, else def.
static std::string text_of(const std::string &section, const std::string &key, const std::string &def, int *line)
{
    // The line is set even when the value is an expression and def is returned, so a caller can
    // still point at the key. It is 0 only when the key is absent or was stored without a line.
    const SETTING *s = setting(section, key);
    if (line)
        *line = s ? s->line : 0;
    std::string v;
    if (s && literal(s->val, &v))
        return v;
    return def;
}

// def stands in for an absent key, an expression and an empty string alike. A result other than
// def therefore proves that the key exists, which check_display uses before it reads that key's
// line.
static int number_of(const std::string &section, const std::string &key, int def)
{
    std::string v = text_of(section, key, "", nullptr);
    return v.empty() ? def : atoi(v.c_str());
}

static std::string names_of(const std::string &kind)
{
    // cfg_names hands over a string that has to be freed here; null becomes an empty list.
    char *names = cfg_names(kind.c_str());
    std::string out = names ? names : "";
    free(names);
    return out;
}

static bool section_exists(const std::string &section)
{
    // The dot ends the name, so "Display:LCD" is not found through the keys of "Display:LCD2". A
    // section counts as existing only when it holds at least one setting.
    std::string prefix = section + ".";
    for (const SETTING &s : Settings)
        if (strncasecmp(s.key.c_str(), prefix.c_str(), prefix.size()) == 0)
            return true;
    return false;
}

// ---- the checks ----

static void check_security(const char *file)
{
    struct stat st;
    if (stat(file, &st) != 0)
        return;
    // The reader's messages say what was refused; the stat result only supplies the mode for the
    // text.
    for (const std::string &m : Captured) {
        if (m.find("group or other have access") != std::string::npos) {
            char text[128];
            // The mask drops the file type bits, so a mode of 0100644 prints as 0644.
            snprintf(text, sizeof(text), "group or other may read it (mode %04o); run: chmod 600 ", st.st_mode & 07777);
            add(1, 0, "", text + std::string(file));
        } else if (m.find("owner and/or group") != std::string::npos) {
            // The names are those of the effective user and group of this process, so the advice
            // fits the account that runs the check. An id without a name is given as its number.
            struct passwd *pw = getpwuid(geteuid());
            struct group *gr = getgrgid(getegid());
            std::string user = pw ? pw->pw_name : std::to_string(geteuid());
            std::string grp = gr ? gr->gr_name : std::to_string(getegid());
            std::string text = "not owned by the user and group that read it; run: chown ";
            text += user;
            text += ':';
            text += grp;
            text += ' ';
            text += file;
            add(1, 0, "", text);
        } else if (m.find("not a regular file") != std::string::npos) {
            add(1, 0, "", "not a regular file; velmora reads only a regular file");
        }
    }
}

// Syntax errors as the reader reported them; returns true when there was one.
static bool check_syntax()
{
    // Becomes true only for a finding added here. Security messages in Captured leave it false, so
    // check_file can go on to read the contents.
    bool any = false;
    for (const std::string &m : Captured) {
        int line = 0;
        const char *p = strstr(m.c_str(), "' line ");
        // rfind with position 0 tests the start of the message only. The offset 7 below is the
        // length of "' line ", so atoi starts at the number.
        if (m.rfind("error in config file '", 0) == 0 && p) {
            line = atoi(p + 7);
            const char *text = strstr(p + 7, ": ");
            // The text after the next ": " is the reader's own complaint; without that separator
            // the whole message is used.
            std::string t = text ? text + 2 : m;
            if (t == "unbalanced braces")
                continue;  // the next message names the section left open
            if (t == "unmatched closing brace")
                t += ": this '}' closes no section; remove it or open its section above";
            add(1, line, "", t);
            any = true;
        } else if ((p = strstr(m.c_str(), "' opened on line ")) != nullptr) {
            line = atoi(p + 17);
            // The section name lies between the first quote of the message and the quote at p,
            // hence one less than the distance between them.
            std::string section = m.substr(m.find('\'') + 1, p - m.c_str() - m.find('\'') - 1);
            add(1, line, section, "unbalanced braces: this section is never closed; add its '}'");
            any = true;
        }
    }
    return any;
}

// The tables of known keys for a section, given its kind (before ':') and, for widgets, its class.
static std::vector<KEYS> tables_for(const std::string &section)
{
    // Without a ':' substr gets npos and kind is the whole section name.
    std::string kind = section.substr(0, section.find(':'));
    if (section.empty())
        return {KEYS_OF(TopKeys)};
    if (iequal(kind, "Display")) {
        // The driver decides which keys are known, so it is looked up in the settings for each key
        // of the section. A missing driver falls through to the general table.
        if (iequal(text_of(section, "Driver", "", nullptr), "SSD1306"))
            return {KEYS_OF(Ssd1306Keys)};
        return {KEYS_OF(DisplayKeys)};
    }
    if (iequal(section, "Server"))
        return {KEYS_OF(ServerKeys)};
    if (iequal(kind, "Layout"))
        return {KEYS_OF(LayoutKeys)};
    if (iequal(section, "Plugin:POP3"))
        return {KEYS_OF(Pop3Keys)};
    if (iequal(section, "Plugin:KVV"))
        return {KEYS_OF(KvvKeys)};
    if (iequal(section, "Plugin:Imon"))
        return {KEYS_OF(ImonKeys)};
    if (iequal(section, "Plugin:Telmon"))
        return {KEYS_OF(TelmonKeys)};
    if (iequal(section, "Plugin:Seti"))
        return {KEYS_OF(SetiKeys)};
    if (iequal(kind, "Widget")) {
        std::string cls = lower(text_of(section, "class", "", nullptr));
        std::vector<KEYS> t = {KEYS_OF(WidgetCommon)};
        if (cls == "text")
            t.push_back(KEYS_OF(TextKeys));
        else if (cls == "bar")
            t.push_back(KEYS_OF(BarKeys));
        else if (cls == "icon")
            t.push_back(KEYS_OF(IconKeys));
        else if (cls == "gpo")
            t.push_back(KEYS_OF(GpoKeys));
        else if (cls == "timer")
            t.push_back(KEYS_OF(TimerKeys));
        else if (cls == "keypad")
            t.push_back(KEYS_OF(KeypadKeys));
        return t;
    }
    // An empty result means that the section itself is unknown; check_setting words its warning
    // differently for it.
    return {};
}

static void split_key(const std::string &full, std::string *section, std::string *key)
{
    // a section is named by its kind and ':'; a key without one is a top-level key
    size_t colon = full.find(':');
    // The dot is searched after the colon, so "Display:LCD.Wire.RS" splits into "Display:LCD" and
    // "Wire.RS", and the later dots stay in the key.
    size_t dot = colon == std::string::npos ? full.find('.') : full.find('.', colon);
    if (dot == std::string::npos) {
        *section = "";
        *key = full;
        return;
    }
    *section = full.substr(0, dot);
    *key = full.substr(dot + 1);
    // Without a colon only Variables and Server are sections. Any other dotted name is put back
    // together as a top-level key.
    if (colon == std::string::npos && !iequal(*section, "Variables") && !iequal(*section, "Server")) {
        *section = "";
        *key = full;
    }
}

// A UTF-8 sequence of two bytes or more; a lone high byte ('\337') is a code of the ROM, written on purpose.
static bool has_utf8(const std::string &v)
{
    for (size_t i = 0; i + 1 < v.size(); i++) {
        unsigned char c = (unsigned char)v[i];
        // The first byte gives the number of bytes that must follow: 0xC3 asks for one, and 0xA9
        // after it completes a pair.
        int more = (c & 0xe0) == 0xc0 ? 1 : (c & 0xf0) == 0xe0 ? 2
                                        : (c & 0xf8) == 0xf0   ? 3
                                                               : 0;
        // Skips plain characters and sequences that the end of the string cuts off, so v[i + k]
        // below stays in range.
        if (more == 0 || i + (size_t)more >= v.size())
            continue;
        bool ok = true;
        for (int k = 1; k <= more; k++)
            ok = ok && ((unsigned char)v[i + k] & 0xc0) == 0x80;
        if (ok)
            return true;
    }
    return false;
}

static bool has_charmap()
{
    // A Charmap in one display section is enough, even if it is not the section the file selects.
    for (const SETTING &s : Settings) {
        std::string section, key;
        split_key(s.key, &section, &key);
        if (iequal(key, "Charmap") && section.rfind("Display:", 0) == 0)
            return true;
    }
    return false;
}

// Compiles a value with the daemon's parser and reports what it says.
static void check_expression(const SETTING &s)
{
    // Leaves only the messages of this one compile, so each can be tied to the line and key of s.
    Captured.clear();
    void *tree = nullptr;
    // Keys that cfg_secret marks go through CompileSecret rather than Compile; a new call that
    // compiles values here has to keep that choice.
    int secret = cfg_secret(s.key.c_str());
    if (secret)
        CompileSecret(s.val.c_str(), &tree);
    else
        Compile(s.val.c_str(), &tree);
    // The tree is never evaluated; it was built only for the messages that building it causes.
    DelTree(tree);
    for (std::string m : Captured) {
        if (m.rfind("Evaluator: ", 0) == 0)
            m = m.substr(11);
        // The message speaks of a brace where a parenthesis is meant. 21 is the length of "missing
        // closing brace", so whatever follows it is kept.
        if (m.rfind("missing closing brace", 0) == 0)
            m = "missing ')'" + m.substr(21) + ": close the function call's parenthesis";
        else if (m.rfind("unbalanced parentheses", 0) == 0)
            m += ": every '(' needs its ')'";
        else if (m.rfind("unknown function", 0) == 0)
            m += ": no plugin registers it ('velmora -i -i' evaluates expressions to try a name)";
        else if (m.rfind("wrong number of arguments", 0) == 0)
            m += ": see the function in velmora.conf(5)";
        add(1, s.line, s.key, m);
    }
}

// The tests run from the form of the key to the form of the value and stop at the first finding,
// so one mistake is not reported again by the compiler below.
static void check_setting(const SETTING &s, bool charmap)
{
    std::string section, key;
    split_key(s.key, &section, &key);
    // Variables have names of the user's choice, so there is no key table to hold them against and
    // only their expression is checked.
    if (iequal(section, "Variables"))
        return check_expression(s);

    std::vector<KEYS> tables = tables_for(section);
    const FORM *form = find_form(tables, key);
    if (tables.empty() || form == nullptr) {
        // Without tables there is nothing to compare with, so an unknown section gets no spelling
        // hint.
        std::string hint = tables.empty() ? "" : nearest(tables, key);
        std::string text = "no part of velmora reads this key";
        if (!hint.empty())
            text += "; did you mean '" + hint + "'?";
        else if (tables.empty())
            text += " (unknown section)";
        add(0, s.line, s.key, text);
        return;
    }

    std::string v;
    // This must come before the bare word test: with its quotes removed the text would look like
    // an unquoted word and get the wrong explanation.
    if (s.dquoted) {
        add(1, s.line, s.key,
            "written in double quotes, which the reader removes; write text in single quotes: " + key + " '" + s.val +
                "'");
        return;
    }
    // Driver HD44780 without quotes ends here. The literal test lets through words that strtod
    // reads as a number.
    if (form->string && !s.val.empty() && bare_word(s.val) && !literal(s.val, &v)) {
        add(1, s.line, s.key,
            "'" + s.val + "' is read as a variable name, not as text; write it in single quotes: " + key + " '" + s.val +
                "'");
        return;
    }
    // More than two characters means that at least one digit follows the 0x, and strspn checks
    // that nothing else does. 0x27 is reported with 39 as the decimal to write.
    if (s.val.size() > 2 && s.val[0] == '0' && (s.val[1] == 'x' || s.val[1] == 'X') &&
        strspn(s.val.c_str() + 2, "0123456789abcdefABCDEF") == s.val.size() - 2) {
        add(1, s.line, s.key,
            "'" + s.val + "' is not a number here; write it in decimal: " + key + " " +
                std::to_string(strtol(s.val.c_str() + 2, nullptr, 16)));
        return;
    }
    check_expression(s);

    // Reached also when check_expression has found errors, so one line can carry both an error and
    // this warning.
    if (!charmap && has_utf8(s.val))
        add(0, s.line, s.key, "text outside ASCII without a Charmap in the display section: add Charmap 'A00' there");
}

// Display section: driver, size, bus and wiring.
static void check_display(std::string *section_out, int *cols, int *rows)
{
    int line;
    std::string display = text_of("", "Display", "", &line);
    const SETTING *ds = setting("", "Display");
    // A Display value that is there but is not a literal ends the check without a finding here,
    // because the section it names cannot be known.
    if (ds == nullptr || display.empty()) {
        if (ds == nullptr)
            add(1, 0, "Display", "missing: name the display section, e.g. Display 'LCD' with a section Display LCD { ... }");
        return;
    }
    std::string section = "Display:" + display;
    // From here on *section_out is still empty on return, and check_file then skips the layout.
    if (!section_exists(section)) {
        add(1, line, "Display", "the display '" + display + "' is not defined; the displays are: " + names_of("Display"));
        return;
    }
    *section_out = section;

    const SETTING *drv = setting(section, "Driver");
    std::string driver = text_of(section, "Driver", "", &line);
    // An absent driver is an error; one given as an expression leaves driver empty and is not
    // judged.
    if (drv == nullptr)
        add(1, 0, section + ".Driver", "missing: add Driver 'HD44780'");
    else if (!driver.empty() && !drv_exists(driver.c_str()))
        add(1, line, section + ".Driver", "no such driver '" + driver + "'; 'velmora -l' lists the drivers");

    if (iequal(driver, "SSD1306")) {
        // 6x8 pixel cells: the layout's rows and columns are characters
        std::string size = text_of(section, "Size", "128x64", &line);
        // size[4] is the first digit of the height. The result is 21 columns by 8 rows for 128x64
        // and 21 by 4 for 128x32.
        if (iequal(size, "128x64") || iequal(size, "128x32")) {
            *cols = 128 / 6;
            *rows = (size[4] == '6' ? 64 : 32) / 8;
        } else {
            add(1, line, section + ".Size", "'" + size + "' is no size of this panel: write Size '128x64' or Size '128x32'");
        }
        return;
    }

    // When the bus is not known the function returns with cols and rows still 0, which makes
    // check_layout leave out its edge test.
    std::string bus = lower(text_of(section, "Bus", "parport", &line));
    if (bus != "parport" && bus != "i2c" && bus != "gpio") {
        add(1, line, section + ".Bus", "should be 'parport', 'i2c' or 'gpio'");
        return;
    }

    int controllers = number_of(section, "Controllers", 1);
    std::string size = text_of(section, "Size", "", &line);
    const SETTING *ss = setting(section, "Size");
    int c = 0, r = 0;
    // Plain Size takes precedence; the numbered sizes are looked at only when it is absent and
    // Size1 is there.
    if (ss == nullptr && setting(section, "Size1") == nullptr) {
        add(1, 0, section + ".Size", "missing: add the display's size, e.g. Size '20x4'");
    } else if (ss != nullptr && (sscanf(size.c_str(), "%dx%d", &c, &r) != 2 || c < 1 || r < 1)) {
        // Only a literal is called a wrong size. For an expression the size stays unknown.
        if (literal(ss->val, &size))
            add(1, line, section + ".Size", "'" + size + "' is not a size: write columns x rows, e.g. Size '20x4'");
    } else if (ss != nullptr) {
        *cols = c;
        *rows = r;
        // 4 rows on 2 controllers pass, 3 rows on 2 do not.
        if (controllers > 1 && r % controllers != 0)
            add(1, line, section + ".Size", "the rows do not divide among " + std::to_string(controllers) + " controllers");
    }
    // The controllers are taken as stacked: the widest gives the columns and the rows add up, so
    // Size1 '20x2' and Size2 '16x2' make 20 by 4.
    if (ss == nullptr && setting(section, "Size1") != nullptr) {
        for (int i = 1; i <= controllers; i++) {
            std::string k = "Size" + std::to_string(i);
            std::string sz = text_of(section, k, "", &line);
            if (sscanf(sz.c_str(), "%dx%d", &c, &r) == 2 && c >= 1 && r >= 1) {
                *cols = std::max(*cols, c);
                *rows += r;
            } else {
                add(1, line, full_key(section, k),
                    "missing or not a size: give every controller its Size1..Size" + std::to_string(controllers));
            }
        }
    }

    // wiring on the bus that was chosen
    static const char *const parport_lines[] = {"STROBE", "AUTOFD", "INIT", "SLCTIN", "SELECT"};
    int bits = number_of(section, "Bits", bus == "parport" ? 8 : 4);
    // Maps each output to the signal that was wired to it first, so that a second use can name it.
    std::map<std::string, std::string> used;
    // in the file's order, so that a line given twice is reported where it is given again
    std::vector<SETTING> in_order = Settings;
    std::stable_sort(in_order.begin(), in_order.end(), [](const SETTING &a, const SETTING &b) { return a.line < b.line; });
    for (const SETTING &s : in_order) {
        std::string sec, key;
        split_key(s.key, &sec, &key);
        if (!iequal(sec, section))
            continue;
        if (strncasecmp(key.c_str(), "Wire.", 5) == 0) {
            std::string w;
            // A wire given as an expression cannot be compared with line names, so it is passed
            // over.
            if (!literal(s.val, &w))
                continue;
            std::string signal = key.substr(5);
            bool data = signal.size() == 2 && toupper((unsigned char)signal[0]) == 'D' && isdigit((unsigned char)signal[1]);
            bool db = w.size() == 3 && strncasecmp(w.c_str(), "DB", 2) == 0 && w[2] >= '0' && w[2] <= '7';
            bool gnd = iequal(w, "GND");
            bool port_line = false;
            for (const char *l : parport_lines)
                port_line = port_line || iequal(w, l);
            // The key under which an output goes into used. Spellings of one line must come out
            // the same: on gpio both "25" and "GPIO25" become "25".
            std::string output = lower(w);
            bool ok;
            if (bus == "gpio") {
                // a line offset, GPIO<n> or the chip's own name for a line: only the chip knows its names
                ok = !db && !port_line;
                // The empty test is needed because strspn also returns 0 for an empty string,
                // which would then count as all digits.
                if (!w.empty() && strspn(w.c_str(), "0123456789") == w.size())
                    output = std::to_string(atol(w.c_str()));
                else if (w.size() > 4 && strncasecmp(w.c_str(), "GPIO", 4) == 0 &&
                         strspn(w.c_str() + 4, "0123456789") == w.size() - 4)
                    output = std::to_string(atol(w.c_str() + 4));
            } else {
                ok = db || gnd || (bus == "parport" && port_line);
            }
            if (!ok) {
                std::string text = "'" + w;
                text += "' is no line of the ";
                text += bus;
                text += " bus; use ";
                text += bus == "i2c"    ? "DB0..DB7 (the expander's P0..P7) or GND"
                        : bus == "gpio" ? "a line offset (25), GPIO<n> (GPIO25), the chip's name of the line, or GND"
                                        : "STROBE, AUTOFD, INIT, SLCTIN, DB0..DB7 or GND";
                add(1, s.line, s.key, text);
                continue;
            }
            // The order matters: a key that is not read on this bus gets only a warning, so the
            // error about GND is left for the signals that are used. With Bits 4 on gpio, D2 on
            // GND is a warning and D5 on GND an error.
            if (data && bus == "parport")
                add(0, s.line, s.key, "the parallel port wires the data lines itself; this key is read only on i2c and gpio");
            else if (data && signal[1] < '4' && (bus == "i2c" || bits != 8))
                add(0, s.line, s.key, "only 8-bit mode on the gpio bus wires D0..D3; this key is not read here");
            else if (bus == "gpio" && gnd &&
                     (iequal(signal, "RS") || iequal(signal, "ENABLE") || (data && (signal[1] >= '4' || bits == 8))))
                add(1, s.line, s.key, signal + " must be wired to a GPIO line, not GND");
            // Ground can serve many signals, so it is never entered in used.
            if (!gnd) {
                // A clash leaves the entry alone, so a third use still names the earlier signal.
                // The parallel port and the GPO signal are exempt from this test.
                if (used.count(output) && bus != "parport" && !iequal(signal, "GPO"))
                    add(1, s.line, s.key, "'" + w + "' already carries Wire." + used[output] + ": one output, one signal");
                else
                    used[output] = signal;
            }
        } else if (bus == "i2c" && strncasecmp(key.c_str(), "Timing.", 7) == 0) {
            add(0, s.line, s.key, "the I2C bus waits the standard times and reads no Timing key");
        } else if (bus != "i2c" && iequal(key, "Speed")) {
            add(0, s.line, s.key, "the bus clock of the I2C bus; this key is read only on i2c");
        }
    }
    // A count above 0 cannot come from the default, so the GPOs key exists and setting() does not
    // return null.
    if (bus == "gpio" && number_of(section, "GPOs", 0) > 0)
        add(1, setting(section, "GPOs")->line, section + ".GPOs", "GPO's are not supported on the gpio bus");
    if (bus == "i2c") {
        // The default for this bus is 4, so another number can come only from a Bits key, and its
        // line can be read.
        if (bits != 4)
            add(1, setting(section, "Bits")->line, section + ".Bits", "the I2C expander drives the display with 4 bits: write Bits 4");
        if (number_of(section, "GPOs", 0) > 0)
            add(1, setting(section, "GPOs")->line, section + ".GPOs", "GPO's are not supported on the I2C bus");
        const SETTING *dev = setting(section, "Device");
        std::string d;
        if (dev == nullptr)
            add(1, 0, section + ".Device", "missing: the expander's address, e.g. Device 39 (0x27); 'i2cdetect -y 1' shows it");
        else if (literal(dev->val, &d) != 2 || atoi(d.c_str()) < 0 || atoi(d.c_str()) > 127)
            add(1, dev->line, dev->key, "should be the expander's 7-bit address as a decimal number, e.g. Device 39 (0x27)");
    }
    // The first controller uses Wire.ENABLE, so only the second to the fourth are checked. The
    // loop runs only with Controllers above 1, so that key exists and its line can be shown.
    for (int i = 2; i <= controllers && i <= 4; i++) {
        std::string k = i == 2 ? "Wire.ENABLE2" : i == 3 ? "Wire.ENABLE3"
                                                         : "Wire.ENABLE4";
        // An absent key counts as GND, so leaving the wire out and grounding it give the same
        // error.
        std::string w = text_of(section, k, "GND", &line);
        if (iequal(w, "GND"))
            add(1, setting(section, "Controllers")->line, full_key(section, k),
                "controller " + std::to_string(i) + " needs its enable line: wire " + k);
    }
}

// Each layout row: the columns a widget covers.
struct SPAN {
    // width counts columns from col, so the last one covered is col + width - 1.
    int layer, row, col, width;
    std::string name, key;
    int line;
    // Set for text widgets; two of them side by side are warned about, a text next to a bar or an
    // icon is not.
    bool text;
};

static void check_layout(const std::string &display, int cols, int rows)
{
    int line;
    std::string layout = text_of("", "Layout", "", &line);
    const SETTING *ls = setting("", "Layout");
    if (ls == nullptr) {
        add(1, 0, "Layout", "missing: name the layout to show, e.g. Layout 'Default'");
        return;
    }
    std::string section = "Layout:" + layout;
    if (layout.empty() || !section_exists(section)) {
        add(1, line, "Layout", "the layout '" + layout + "' is not defined; the layouts are: " + names_of("Layout"));
        return;
    }

    std::vector<SPAN> spans;
    int icons = 0;
    bool pixels = iequal(text_of(display, "Driver", "", nullptr), "SSD1306");
    for (const SETTING &s : Settings) {
        std::string sec, key;
        // The key is split afresh for each setting, and only those of the chosen layout are used;
        // other layouts are not checked for their widgets.
        split_key(s.key, &sec, &key);
        if (!iequal(sec, section))
            continue;
        std::string name;
        if (!literal(s.val, &name) || name.empty())
            continue;
        if (pixels && match("GPO#", key.c_str())) {
            add(1, s.line, s.key, "the SSD1306 has no GPOs: remove this entry");
            continue;
        }
        std::string wsec = "Widget:" + name;
        if (!section_exists(wsec)) {
            add(1, s.line, s.key, "widget '" + name + "' is not defined; the widgets are: " + names_of("Widget"));
            continue;
        }
        std::string cls = lower(text_of(wsec, "class", "", nullptr));
        if (cls.empty()) {
            // Points at the class key when it is there without a literal text, otherwise at the
            // layout entry that uses the widget.
            add(1, setting(wsec, "class") ? setting(wsec, "class")->line : s.line, wsec + ".class",
                "missing: every widget needs its class, e.g. class 'text'");
            continue;
        }
        // Row and Col without a Layer mean layer 1.
        int layer = 1, row = 0, col = 0;
        // The key is lowered because sscanf compares its literal letters exactly.
        // "layer:2.row1.col5" fails the first pattern before it stores anything and then fills all
        // three numbers; GPO, Timer, Keypad and X/Y keys fit neither and are skipped.
        if (sscanf(lower(key).c_str(), "row%d.col%d", &row, &col) != 2 &&
            sscanf(lower(key).c_str(), "layer:%d.row%d.col%d", &layer, &row, &col) != 3)
            continue;
        int width = 1;
        bool text = false;
        if (cls == "text") {
            // An absent width counts as 10 columns.
            width = number_of(wsec, "width", 10);
            text = true;
        } else if (cls == "bar") {
            std::string dir = lower(text_of(wsec, "direction", "E", nullptr));
            // Only a bar running east or west takes its length in columns; for the other
            // directions one column is counted, on the row given.
            width = (dir == "e" || dir == "w") ? number_of(wsec, "length", 1) : 1;
        } else if (cls == "icon") {
            // Counts the placed icons as they come, so with Icons 2 the third and each later one
            // is reported.
            icons++;
            // a pixel display draws any number of icons; a character display keeps Icons characters for them
            if (!pixels && icons > number_of(display, "Icons", 0))
                add(1, s.line, s.key,
                    "more icons than the display's Icons (" + std::to_string(number_of(display, "Icons", 0)) +
                        "): raise Icons in " + display);
        } else {
            // Other classes cover no characters, so they take no part in the edge and overlap
            // tests.
            continue;
        }
        // rows is 0 when the size could not be found, and then nothing is judged. On 20 columns a
        // text of 10 fits at column 11, which ends at 20, but not at column 12.
        if (rows > 0 && (row < 1 || row > rows || col < 1 || col + width - 1 > cols))
            add(1, s.line, s.key,
                "widget '" + name + "' (" + std::to_string(width) + " wide at row " + std::to_string(row) + ", column " +
                    std::to_string(col) + ") runs past the edge of the " + std::to_string(cols) + "x" +
                    std::to_string(rows) + " display");
        spans.push_back(SPAN{layer, row, col, width, name, s.key, s.line, text});
    }

    // Brings widgets of the same layer and row together, from left to right, so that the loop
    // below can compare neighbours.
    std::sort(spans.begin(), spans.end(), [](const SPAN &a, const SPAN &b) {
        return a.layer != b.layer ? a.layer < b.layer : a.row != b.row ? a.row < b.row
                                                                       : a.col < b.col;
    });
    for (size_t i = 1; i < spans.size(); i++) {
        const SPAN &a = spans[i - 1], &b = spans[i];
        if (a.layer != b.layer || a.row != b.row)
            continue;
        // For a text of 10 at column 1 this is 11: a widget at column 10 overlaps it, one at 11
        // touches it, and one at 12 leaves a free column.
        int end = a.col + a.width;  // first column after a
        if (end > b.col)
            add(1, b.line, b.key, "widget '" + b.name + "' at column " + std::to_string(b.col) + " overlaps '" + a.name + "', which covers columns " + std::to_string(a.col) + " to " + std::to_string(end - 1));
        else if (end == b.col && a.text && b.text)
            add(0, b.line, b.key, "widget '" + b.name + "' at column " + std::to_string(b.col) + " touches '" + a.name + "' (columns " + std::to_string(a.col) + " to " + std::to_string(end - 1) + "): their texts run together; leave a column free");
    }
}

// The driver's functions, which exist only once a display runs: names and counts, no code.
static void no_value(RESULT *result, RESULT *)
{
    SetResult(&result, R_STRING, "");
}
// For functions that take a list of arguments, passed as a count and an array; no_value takes
// exactly one.
static void no_values(RESULT *result, int, RESULT **)
{
    SetResult(&result, R_STRING, "");
}

static void collect(const char *key, const char *val, int line, int dquoted, void *)
{
    // Key and value are copied into strings, so Settings does not depend on the store's memory.
    Settings.push_back(SETTING{key, val, line, dquoted});
}

int check_file(const char *file, FILE *out, int warnings_fail)
{
    File = file;
    // The vectors keep their contents between calls, so they are emptied before each check.
    Findings.clear();
    Settings.clear();
    Captured.clear();
    // Must be in place before cfg_init, whose messages are the only account of why the file was
    // refused.
    message_hook(capture);

    bool done = false;
    if (cfg_init(file) != 0) {
        struct stat st;
        if (stat(file, &st) != 0) {
            add(1, 0, "", std::string("cannot be read: ") + strerror(errno));
            done = true;
        } else {
            check_security(file);
            bool syntax = check_syntax();
            // The file was refused for something other than its syntax. It is loaded once more
            // through cfg_load so that its contents can still be checked; Captured is emptied
            // first, so check_syntax sees only the messages of this second load.
            if (!syntax) {
                cfg_exit();
                Captured.clear();
                if (cfg_load(file) != 0)
                    syntax = check_syntax();
            }
            // After a syntax error the settings are not looked at; the syntax and security
            // findings are all that is printed.
            done = syntax;
        }
    }

    if (!done) {
        cfg_walk(collect, nullptr);
        // every plugin registers its functions and reads its settings; none starts a worker or connects there
        Captured.clear();
        // Has to come before the settings are checked, because a function not registered by then
        // would be reported as unknown.
        plugin_init();
        drv_generic_init();
        AddFunction("LCD::GPI", no_value);
        AddFunction("LCD::GPO", no_values);
        AddFunction("LCD::backlight", no_value);
        AddFunction("LCD::brightness", no_value);
        // These messages must be taken over now, since check_expression empties Captured. They
        // have no line of their own and get 0.
        for (const std::string &m : Captured)
            add(1, 0, "", m);

        bool charmap = has_charmap();
        for (const SETTING &s : Settings)
            check_setting(s, charmap);
        std::string display;
        int cols = 0, rows = 0;
        check_display(&display, &cols, &rows);
        // Comes after check_display, which supplies the section name and the size that the layout
        // is measured against.
        if (!display.empty())
            check_layout(display, cols, rows);
        plugin_exit();
    }
    cfg_exit();
    // The hook stays until the plugins and the store are closed, so messages from that cleanup go
    // to Captured as well.
    message_hook(nullptr);

    // A stable sort keeps findings on the same line in the order the checks made them.
    std::stable_sort(Findings.begin(), Findings.end(),
                     [](const FINDING &a, const FINDING &b) { return a.line < b.line; });
    int errors = 0, warnings = 0;
    for (const FINDING &f : Findings) {
        std::string where = File;
        if (f.line > 0)
            where += ":" + std::to_string(f.line);
        fprintf(out, "%s: %s: %s%s%s\n", where.c_str(), f.error ? "error" : "warning", f.key.c_str(),
                f.key.empty() ? "" : ": ", f.text.c_str());
        (f.error ? errors : warnings)++;
    }
    // Errors decide first: 1 with at least one error, 2 for warnings alone when warnings_fail is
    // set, and 0 otherwise, even if warnings were printed.
    if (errors)
        return 1;
    if (warnings && warnings_fail)
        return 2;
    return 0;
}
