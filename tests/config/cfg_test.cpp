/*
 * Tests the configuration store from the reader up to evaluated values. Most tests write a small
 * file through the fixture, load it with cfg_init and look at the stored text with raw, at the
 * evaluated text with get or at the key names with list. A MessageCapture in scope collects what
 * is reported meanwhile, so the exact wording and order of messages are part of what is tested.
 * The store is shared by the whole process, which is why tests that load several files in a loop
 * call cfg_exit before each one.
 */
#include "config/cfg.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "support/messages.h"

namespace {

// Each test gets an empty store and a private directory for its files.
class Cfg : public testing::Test {
protected:
    std::string dir;
    void SetUp() override
    {
        // mkdtemp fills in the X's in place and therefore needs a writable array.
        char tmpl[] = "/tmp/velmora-cfg-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override
    {
        // Removes the directory with its contents, since tests leave links, a FIFO and a
        // subdirectory in it.
        std::string cmd = "rm -rf '" + dir + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    // Writes a configuration file with mode 0600 and returns its path.
    std::string write(const std::string &text, const char *name = "velmora.conf")
    {
        std::string path = dir + "/" + name;
        // The mode applies only when open creates the file. Writing to an existing name empties it
        // but keeps its mode and owner.
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        EXPECT_GE(fd, 0);
        // The global qualifier is needed because the fixture's own write hides the system call.
        EXPECT_EQ(::write(fd, text.data(), text.size()), (ssize_t)text.size());
        close(fd);
        return path;
    }
    std::string raw(const char *section, const char *key)
    {
        // The null default separates an absent key, shown as <absent>, from a key stored with an
        // empty value.
        const char *v = cfg_get_raw(section, key, nullptr);
        return v ? v : "<absent>";
    }
    std::string list(const char *section)
    {
        // cfg_list hands over an allocated string, so it is copied and then freed here.
        char *s = cfg_list(section);
        std::string out = s;
        free(s);
        return out;
    }
    std::string get(const char *section, const char *key, const char *def = nullptr)
    {
        // The result is allocated and may be null when no default is given; free accepts null.
        char *s = cfg_get(section, key, def);
        std::string out = s ? s : "<null>";
        free(s);
        return out;
    }
};

}  // namespace

// Expected values are the stored text before evaluation, so single quotes are still part of them.
// An octal escape takes three digits: '\101' is 65, the letter A, and '\1012' is A followed by 2.
// Outside single quotes the backslash stays, as in b x\#y. Of double quotes only the enclosing
// pair is removed, and a lone one stores an empty value.
TEST_F(Cfg, ReaderRules)
{
    struct Case {
        const char *what, *text;
        std::vector<std::pair<const char *, const char *>> want;  // full key, stored value
    } cases[] = {
        {"sections, quotes and comments",
         "Display LCD {\n  Driver 'HD44780'\n  Size '20x4' # a comment\n}\n",
         {{"Display:LCD.Driver", "'HD44780'"}, {"Display:LCD.Size", "'20x4'"}}},
        {"nested sections and a brace without blank",
         "Widget CPU{\n\tclass 'Text'\n\tinner {\n\t\tx 1\n\t}\n}\nVariables {\n  a 2\n}\n",
         {{"Widget:CPU.class", "'Text'"}, {"Widget:CPU.inner.x", "1"}, {"Variables.a", "2"}}},
        {"a lone key stores an empty value", "Quiet\n", {{"Quiet", ""}}},
        {"blank and comment lines", "\n   \n# just a comment\n\t# another\nkey\t  value  \t\n", {{"key", "value"}}},
        {"a carriage return is not blank", "key value\r\n", {{"key", "value\r"}}},
        {"enclosing double quotes are removed",
         "a \"'a b'\"\nb \"a b\"\nc \"\nd \"x # y\"\n",
         {{"a", "'a b'"}, {"b", "a b"}, {"c", ""}, {"d", "x # y"}}},
        {"quoted and escaped hashes are no comments", "a 'x#y'\nb x\\#y\n", {{"a", "'x#y'"}, {"b", "x\\#y"}}},
        {"octal and other escapes inside quotes",
         "a '\\101'\nb \\101\nc 'it\\'s'\nd 'a\\\\b'\ne '\\1012'\nf 'x\\'\n",
         {{"a", "'A'"}, {"b", "\\101"}, {"c", "'it's'"}, {"d", "'a\\b'"}, {"e", "'A2'"}, {"f", "'x'"}}},
        {"a later line replaces an earlier one, keys ignore case", "Quiet 1\nquiet 0\n", {{"QUIET", "0"}}},
        {"a section name may start with a digit", "Widget 1st {\n x 1\n}\n", {{"Widget:1st.x", "1"}}},
    };
    for (const auto &c : cases) {
        cfg_exit();
        MessageCapture cap;
        ASSERT_EQ(cfg_init(write(c.text).c_str()), 0) << c.what;
        for (const auto &[key, val] : c.want)
            EXPECT_EQ(raw(nullptr, key), val) << c.what << ": " << key;
        // Asks for level 0 alone, because the case that sets Quiet twice also causes the overwrite
        // warning, which has level 2.
        EXPECT_EQ(cap.texts(0), std::vector<std::string>{}) << c.what;
    }
}

// In both values the backslash and the character after it are dropped and reading goes on: '\0'
// leaves '' and '\400', octal for 256 and too large for a byte, leaves '00'.
TEST_F(Cfg, IllegalOctalEscapesWarn)
{
    MessageCapture cap;
    ASSERT_EQ(cfg_init(write("a '\\0'\nb '\\400'\n").c_str()), 0);
    EXPECT_EQ(raw(nullptr, "a"), "''");
    EXPECT_EQ(raw(nullptr, "b"), "'00'");
    EXPECT_EQ(cap.texts(), (std::vector<std::string>{"WARNING: illegal '\\' in <'\\0'>",
                                                     "WARNING: illegal '\\' in <'\\400'>"}));
}

TEST_F(Cfg, SyntaxErrorsNameTheLine)
{
    struct Case {
        const char *text, *error;
        const char *cause = nullptr;  // the line after it, where the error has one
    } cases[] = {
        {"Widget{\n", "line 1: key 'Widget{' is invalid"},
        {"a 1\n-x 2\n", "line 2: key '-x' is invalid"},
        {"a:b 1\n", "line 1: key 'a:b' is invalid"},
        {"Widget CPU {\n} x\n", "line 2: garbage after '}'"},
        {"Widget CPU {\n} {\n", "line 2: garbage after '}'"},
        {"# top\n}\n", "line 2: unmatched closing brace"},
        {"Widget CPU {\n  a 1\n\n", "line 3: unbalanced braces",
         "cfg: the section 'Widget:CPU' opened on line 1 is never closed: add its '}'"},
        {"Widget CPU {\n  Bitmap {\n  }\n  Other {\n  a 1\n}\n", "line 6: unbalanced braces",
         "cfg: the section 'Widget:CPU' opened on line 1 is never closed: add its '}'"},
        {"Widget a.b {\n}\n", "line 2: unbalanced braces"},
        {"Widget -a {\n}\n", "line 1: section '-a' is invalid"},
        {"Widget a:b {\n}\n", "line 1: section 'a:b' is invalid"},
    };
    for (const auto &c : cases) {
        cfg_exit();
        std::string path = write(c.text);
        MessageCapture cap;
        EXPECT_EQ(cfg_init(path.c_str()), -1) << c.text;
        std::vector<std::string> want = {"error in config file '" + path + "' " + c.error};
        if (c.cause)
            want.push_back(c.cause);
        EXPECT_EQ(cap.texts(), want) << c.text;
        // A file that failed to load must not be named as the source.
        EXPECT_STREQ(cfg_source(), "");
    }
}

// Loading is not undone on an error: what was read before the bad line stays stored, and nothing
// after it is read.
TEST_F(Cfg, EntriesBeforeAnErrorStay)
{
    MessageCapture cap;
    ASSERT_EQ(cfg_init(write("a 1\n}\nb 2\n").c_str()), -1);
    EXPECT_EQ(raw(nullptr, "a"), "1");
    EXPECT_EQ(raw(nullptr, "b"), "<absent>");
}

TEST_F(Cfg, SectionBufferOverflow)
{
    // each level adds about 82 characters: three fit the 256-byte name, a fourth does not
    std::string name(78, 's');
    std::string text;
    for (int i = 0; i < 4; i++)
        text += "S" + std::to_string(i) + " " + name + " {\n";
    std::string path = write(text);
    MessageCapture cap;
    EXPECT_EQ(cfg_init(path.c_str()), -1);
    EXPECT_EQ(cap.texts(),
              std::vector<std::string>{"error in config file '" + path + "' line 4: section buffer overflow"});
}

TEST_F(Cfg, LongLinesAreReadInPieces)
{
    // 255 characters fill one read; the rest of the physical line is a line of its own
    std::string first = "k1 " + std::string(252, 'x');
    std::string path = write(first + "k2 v\n}\n");
    MessageCapture cap;
    EXPECT_EQ(cfg_init(path.c_str()), -1);
    EXPECT_EQ(raw(nullptr, "k1"), std::string(252, 'x'));
    EXPECT_EQ(raw(nullptr, "k2"), "v");
    EXPECT_EQ(cap.texts(),
              std::vector<std::string>{"error in config file '" + path + "' line 3: unmatched closing brace"});
}

// Passwords in the plugin sections are masked in both the old and the new value, while user and
// the top-level mypass are shown, so a name that merely contains pass is not enough. The message
// quotes the new value as written, '\101', although the store then holds 'A'.
TEST_F(Cfg, OverwriteWarningHidesSecrets)
{
    MessageCapture cap;
    ASSERT_EQ(cfg_init(write("Quiet 1\nquiet '\\101'\n"
                             "Plugin POP3 {\n password1 'a'\n password1 'b'\n user 'u'\n user 'v'\n}\n"
                             "Plugin Imon {\n Pass x\n Pass y\n}\n"
                             "mypass 1\nmypass 2\n")
                           .c_str()),
              0);
    EXPECT_EQ(cap.texts(),
              (std::vector<std::string>{
                  "cfg: Warning: key <quiet>: value <1> overwritten with <'\\101'>",
                  "cfg: Warning: key <Plugin:POP3.password1>: value <***> overwritten with <***>",
                  "cfg: Warning: key <Plugin:POP3.user>: value <'u'> overwritten with <'v'>",
                  "cfg: Warning: key <Plugin:Imon.Pass>: value <***> overwritten with <***>",
                  "cfg: Warning: key <mypass>: value <1> overwritten with <2>",
              }));
    EXPECT_EQ(cap.all()[0].level, 2);
    EXPECT_EQ(raw(nullptr, "Quiet"), "'A'");
    EXPECT_EQ(raw("Plugin:POP3", "PASSWORD1"), "'b'");
    // the entry keeps the key text of its first writer
    EXPECT_EQ(list("Plugin:POP3"), "password1|user");
}

// Every message that would quote a value quotes a secret one masked: the escape warning
// while the file is read, and the parser's messages when the value is evaluated.
TEST_F(Cfg, SecretValuesAreMaskedInEveryMessage)
{
    // 1100 open parentheses make an expression that is nested very deeply and never closed, so
    // evaluating it has to fail with a message.
    std::string deep = "secret+";
    for (int i = 0; i < 1100; i++)
        deep += "(";
    const std::string values[] = {
        "'ab\\0secret'",
        "'\\400secret'",
        "secret@home",
        "'it's-secret'",
        "secret(1)",
        "(secret",
        "1?secret",
        "--secret",
        "'a'.(secret,",
        deep,
    };
    // The keys marked false are the control group: the same values must appear there in plain
    // text, which shows that the messages do quote values and that the masking depends on the key.
    struct Key {
        const char *section, *key;
        bool secret;
    } keys[] = {
        {"Plugin:POP3", "password1", true},
        {"Plugin:POP3", "password3", true},
        {"Plugin:Imon", "Pass", true},
        {"Plugin:Telmon", "Pass", true},
        {"", "password", true},
        {"Plugin:POP3", "username1", false},
        {"", "username", false},
    };
    for (const Key &k : keys) {
        for (const std::string &v : values) {
            cfg_exit();
            MessageCapture cap;
            std::string name = std::string(k.section) + (*k.section ? "." : "") + k.key;
            // keys in a section from the file (where a line holds the value), the others from -c
            if (*k.section) {
                // The reader takes at most 255 characters at a time and would split the long
                // value, so that one is tried only with the keys set through cfg_cmd.
                if (v.size() > 200)
                    continue;
                std::string section = std::string(k.section).substr(7);  // past "Plugin:"
                ASSERT_EQ(cfg_init(write("Plugin " + section + " {\n " + k.key + " " + v + "\n}\n").c_str()), 0);
            } else {
                ASSERT_EQ(cfg_cmd((name + "=" + v).c_str()), 0);
            }
            // Evaluates for the sake of the messages; the result is not looked at, only freed.
            // cfg_number below goes through the second way of reading a value.
            free(cfg_get(nullptr, name.c_str(), ""));
            int n;
            cfg_number(nullptr, name.c_str(), 0, 0, 10, &n);
            bool quoted = false;
            for (const auto &m : cap.all())
                quoted = quoted || m.text.find("secret") != std::string::npos;
            // Without a message the next expectation would hold for a secret key without having
            // tested anything.
            ASSERT_FALSE(cap.all().empty()) << name << " " << v.substr(0, 20);
            EXPECT_EQ(quoted, !k.secret) << name << " " << v.substr(0, 20) << ": " << cap.all()[0].text;
        }
    }
}

TEST_F(Cfg, SecurityChecks)
{
    std::string good = write("a 1\n");
    {
        MessageCapture cap;
        // Read access for the group alone is enough to refuse the file.
        chmod(good.c_str(), 0640);
        EXPECT_EQ(cfg_init(good.c_str()), -1);
        EXPECT_EQ(cap.texts(),
                  (std::vector<std::string>{"security error: group or other have access to '" + good + "'",
                                            "run: chmod 600 " + good}));
        // Restored because the same file has to load at the end of the test.
        chmod(good.c_str(), 0600);
    }
    // Only root can give a file away, so this part is skipped for other users.
    if (geteuid() == 0) {
        MessageCapture cap;
        ASSERT_EQ(chown(good.c_str(), 65534, 65534), 0);
        EXPECT_EQ(cfg_init(good.c_str()), -1);
        EXPECT_EQ(cap.texts(),
                  (std::vector<std::string>{"security error: owner and/or group of '" + good + "' don't match",
                                            "run: chown 0:0 " + good + " (the user and group velmora runs as)"}));
        ASSERT_EQ(chown(good.c_str(), 0, 0), 0);
    }
    {
        MessageCapture cap;
        std::string sub = dir + "/sub";
        mkdir(sub.c_str(), 0700);
        EXPECT_EQ(cfg_init(sub.c_str()), -1);
        EXPECT_EQ(cap.texts(), std::vector<std::string>{"security error: '" + sub + "' is not a regular file"});
        // With a wrong type and a wrong mode both messages are expected, so the checks do not stop
        // at the first failure.
        chmod(sub.c_str(), 0750);
        cap.clear();
        EXPECT_EQ(cfg_init(sub.c_str()), -1);
        EXPECT_EQ(cap.texts(), (std::vector<std::string>{"security error: '" + sub + "' is not a regular file",
                                                         "security error: group or other have access to '" +
                                                             sub + "'"}));
    }
    {
        MessageCapture cap;
        std::string missing = dir + "/missing.conf";
        EXPECT_EQ(cfg_init(missing.c_str()), -1);
        EXPECT_EQ(cap.texts(),
                  std::vector<std::string>{"stat(" + missing + ") failed: No such file or directory"});
    }
    EXPECT_STREQ(cfg_source(), "");
    // /dev/null is accepted although it is not a regular file, and then counts as the source.
    EXPECT_EQ(cfg_init("/dev/null"), 0);
    EXPECT_STREQ(cfg_source(), "/dev/null");
    EXPECT_EQ(cfg_init(good.c_str()), 0);
    EXPECT_EQ(cfg_source(), good);
    cfg_exit();
    EXPECT_STREQ(cfg_source(), "");
    EXPECT_EQ(raw(nullptr, "a"), "<absent>");
}

// Swaps the checked path for a symlink to a hostile file, as a user who can write
// the directory could between the check and the read.
std::string swap_target;
// Called by cfg_init through cfg_opened_hook with the path being loaded. The link is made under a
// second name and renamed over the path, because symlink fails on a name that exists while rename
// replaces it in one step.
void swap_in_hostile(const char *file)
{
    char tmp[512];
    snprintf(tmp, sizeof tmp, "%s.swap", file);
    ASSERT_EQ(symlink(swap_target.c_str(), tmp), 0);
    ASSERT_EQ(rename(tmp, file), 0);
}

// Passes only if the reader goes on with the file it has already opened; opening the path a second
// time would reach the hostile text and store its Quiet entry.
TEST_F(Cfg, TheCheckedFileIsTheOneRead)
{
    struct Case {
        const char *what;
        mode_t mode;
        bool other_owner;
    } cases[] = {
        {"a file others may write", 0666, false},
        {"a file of another user", 0600, true},
    };
    for (const auto &c : cases) {
        cfg_exit();
        std::string good = write("Display 'good'\n", "good.conf");
        swap_target = write("Display 'hostile'\nQuiet exec('touch /tmp/pwned', 10)\n", "hostile.conf");
        chmod(swap_target.c_str(), c.mode);
        if (c.other_owner) {
            if (geteuid() != 0)
                continue;
            ASSERT_EQ(chown(swap_target.c_str(), 65534, 65534), 0);
        }
        cfg_opened_hook = swap_in_hostile;
        MessageCapture cap;
        int r = cfg_init(good.c_str());
        // Reset at once, since the hook is global and would also swap the files of later loads.
        cfg_opened_hook = nullptr;
        EXPECT_EQ(r, 0) << c.what;
        EXPECT_EQ(raw(nullptr, "Display"), "'good'") << c.what;
        EXPECT_EQ(raw(nullptr, "Quiet"), "<absent>") << c.what;
        EXPECT_TRUE(cap.texts(0).empty()) << c.what;
        // The path is now a link to hostile.conf. Left in place, it would make the next round's
        // write go through it into that file.
        unlink(good.c_str());
    }
}

// Opening a FIFO for reading normally waits for a writer, and there is none here, so a plain open
// would hang the test. The time limit catches shorter waits as well. For the link, the message
// names the link and not its target.
TEST_F(Cfg, SpecialFilesAreRefusedWithoutBlocking)
{
    std::string fifo = dir + "/fifo.conf";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string link = dir + "/link.conf";
    ASSERT_EQ(symlink(fifo.c_str(), link.c_str()), 0);
    for (const std::string &path : {fifo, link}) {
        MessageCapture cap;
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(cfg_init(path.c_str()), -1) << path;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
        EXPECT_EQ(cap.texts(), std::vector<std::string>{"security error: '" + path + "' is not a regular file"});
    }
    // a symlink to a good file is followed, as stat follows it
    std::string good = write("a 1\n");
    std::string to_good = dir + "/to-good.conf";
    ASSERT_EQ(symlink(good.c_str(), to_good.c_str()), 0);
    EXPECT_EQ(cfg_init(to_good.c_str()), 0);
    EXPECT_EQ(raw(nullptr, "a"), "1");
}

// The argument is split at the first equals sign, so Expr=a=b stores a=b. Blanks around the whole
// argument are dropped, but one before the equals sign makes the key invalid. Unlike a lone key in
// a file, an empty value is refused.
TEST_F(Cfg, CommandLineOverrides)
{
    struct Case {
        const char *arg;
        int result;
    } cases[] = {
        {"Foo", -1},
        {"=x", -1},
        {"Foo=", -1},
        {"Quiet = 1", -1},
        {"a:b=1", -1},
        {"1a=1", -1},
        {"  Layout=L  ", 0},
        {"Display='LCD2'", 0},
        {"Expr=a=b", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(cfg_cmd(c.arg), c.result) << c.arg;
    EXPECT_EQ(raw(nullptr, "Layout"), "L");
    EXPECT_EQ(raw(nullptr, "Expr"), "a=b");
    EXPECT_EQ(raw(nullptr, "Foo"), "<absent>");

    // the file cannot replace a -c entry; a second -c can
    ASSERT_EQ(cfg_init(write("Display 'LCD'\nLayout 'file'\nOther 1\n").c_str()), 0);
    EXPECT_EQ(raw(nullptr, "Display"), "'LCD2'");
    EXPECT_EQ(raw(nullptr, "layout"), "L");
    EXPECT_EQ(cfg_cmd("display='LCD3'"), 0);
    EXPECT_EQ(raw(nullptr, "Display"), "'LCD3'");
    EXPECT_EQ(raw(nullptr, "Other"), "1");
}

TEST_F(Cfg, RawLookupAndDefaults)
{
    ASSERT_EQ(cfg_init(write("top 1\nDisplay LCD {\n Port '/dev/parport0'\n}\n").c_str()), 0);
    static const char def[] = "default";
    // Compares pointers, not text: the default comes back uncopied, so it must live as long as the
    // caller uses the result.
    EXPECT_EQ(cfg_get_raw("Display:LCD", "Missing", def), def);  // the default pointer itself
    EXPECT_EQ(raw("display:lcd", "PORT"), "'/dev/parport0'");
    EXPECT_EQ(raw("", "top"), "1");
    EXPECT_EQ(raw(nullptr, "Display:LCD.Port"), "'/dev/parport0'");
}

// Names come back sorted and relative to the section, with nested keys written as x.y. VariablesX
// is not part of Variables although it begins with the same letters, and the empty section lists
// only keys outside any section.
TEST_F(Cfg, Listing)
{
    ASSERT_EQ(cfg_init(write("Variables {\n b 1\n a 2\n x {\n  y 3\n }\n}\nVariablesX 1\nLayout 'L'\n"
                             "Widget W {\n c 1\n}\n")
                           .c_str()),
              0);
    EXPECT_EQ(list("Variables"), "a|b|x.y");
    EXPECT_EQ(list("variables.x"), "y");
    EXPECT_EQ(list("Widget:W"), "c");
    EXPECT_EQ(list("Nothing"), "");
    EXPECT_EQ(list(""), "Layout|VariablesX");
}

// A key stored without a value counts as present and gives an empty string, not the default. The
// default is used for an absent key and for an expression that does not compile; without a default
// both give null.
TEST_F(Cfg, EvaluatedValues)
{
    ASSERT_EQ(cfg_init(write("s 'HD44780'\nn 500*2\nempty\nbare a b\nvar LCD2\nfrac 2.5/2\n").c_str()), 0);
    EXPECT_EQ(get(nullptr, "s"), "HD44780");
    EXPECT_EQ(get(nullptr, "n"), "1000");
    EXPECT_EQ(get(nullptr, "frac"), "1.25");
    EXPECT_EQ(get(nullptr, "empty", "def"), "");
    EXPECT_EQ(get(nullptr, "missing", "def"), "def");
    EXPECT_EQ(get(nullptr, "missing"), "<null>");
    {
        MessageCapture quiet;  // the evaluator reports the compile failure itself
        EXPECT_EQ(get(nullptr, "bare", "def"), "def");
        EXPECT_EQ(get(nullptr, "bare"), "<null>");
    }
    // an unknown variable name evaluates to the empty string
    EXPECT_EQ(get(nullptr, "var", "def"), "");
}

// The result is 1 for a valid number, 0 when the key is absent or empty and the default is used,
// and -1 for a number out of range or a failed expression. Out of range, the value becomes the
// nearest limit and not the default: low is -3 with default 5 and minimum 0, and gives 0.
// Truncation comes before the range check, so 7.9 is compared and reported as 7.
TEST_F(Cfg, Numbers)
{
    ASSERT_EQ(cfg_init(write("Quiet 2\nlow -3\nok 7.9\nneg -7.9\nempty\nbroken 1 2\nDisplay D {\n Rows 40\n}\n")
                           .c_str()),
              0);
    std::string src = cfg_source();
    struct Case {
        const char *section, *key;
        int def, min, max, result, value;
        // Null means that no message may appear, and an empty string that the messages are not
        // compared. The percent sign stands for the path of the loaded file.
        const char *msg;
    } cases[] = {
        {nullptr, "Quiet", 0, 0, 1, -1, 1, "bad 'Quiet' value '2' in %, maximum is 1"},
        {nullptr, "low", 5, 0, -1, -1, 0, "bad 'low' value '-3' in %, minimum is 0"},
        {"Display:D", "Rows", 2, 1, 4, -1, 4, "bad 'Display:D.Rows' value '40' in %, maximum is 4"},
        {nullptr, "ok", 0, 0, -1, 1, 7, nullptr},
        {nullptr, "ok", 0, 0, 0, 1, 7, nullptr},  // max not above min: no upper bound
        {nullptr, "ok", 0, 7, 7, 1, 7, nullptr},
        {nullptr, "ok", 0, 8, 8, -1, 8, "bad 'ok' value '7' in %, minimum is 8"},
        {nullptr, "neg", 0, -10, 10, 1, -7, nullptr},  // truncated toward zero
        {nullptr, "empty", 3, 0, 9, 0, 3, nullptr},
        {nullptr, "missing", 3, 0, 9, 0, 3, nullptr},
        {nullptr, "broken", 3, 0, 9, -1, 3, ""},
    };
    for (const auto &c : cases) {
        MessageCapture cap;
        // A start value that no case expects, so a call that leaves v unwritten fails.
        int v = 12345;
        EXPECT_EQ(cfg_number(c.section, c.key, c.def, c.min, c.max, &v), c.result) << c.key;
        EXPECT_EQ(v, c.value) << c.key;
        if (c.msg == nullptr) {
            EXPECT_TRUE(cap.all().empty()) << c.key;
        } else if (*c.msg) {
            std::string want = c.msg;
            want.replace(want.find('%'), 1, src);
            EXPECT_EQ(cap.texts(), std::vector<std::string>{want}) << c.key;
        }
    }
}
