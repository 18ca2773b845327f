// The velmora executable as a user meets it on the command line, without a display.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/run_process.h"

namespace {

// Passed as argv[0], so the expected option errors start with this same path.
const std::string bin = VELMORA_BIN;

// The version number also stands in the "Version ... starting" lines expected further down; a new
// version has to change them all.
const char *header =
    "Velmora 0.10.1-RC2-796\n"
    "Live host information on HD44780 character LCDs. No warranty; use at your own risk.\n";

// A private directory with a configuration file of mode 0600.
class Cli : public testing::Test {
protected:
    // SetUp only sets these paths. The configuration file does not exist until a test calls
    // config(), and the PID file only if the program writes one.
    std::string dir, conf, pidfile;
    void SetUp() override
    {
        // mkdtemp writes the final name into its argument, so this has to be a writable array and
        // not a string literal.
        char tmpl[] = "/tmp/velmora-cli-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        conf = dir + "/velmora.conf";
        pidfile = dir + "/velmora.pid";
    }
    void TearDown() override
    {
        // Takes everything a test left in the directory with it: configuration, PID file, symlink.
        std::string cmd = "rm -rf '" + dir + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    void config(const std::string &text, mode_t mode = 0600)
    {
        int fd = open(conf.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, text.data(), text.size()), (ssize_t)text.size());
        // The mode given to open() is narrowed by the umask and ignored when the file already
        // exists. A test that calls config() repeatedly, going from 0640 to 0600, gets the exact
        // mode only through this call.
        fchmod(fd, mode);
        close(fd);
    }
    RunResult run(std::vector<std::string> args, const std::string &input = "")
    {
        // args is a copy, so the caller's vector keeps its own first element, which the tests use
        // to label failures.
        args.insert(args.begin(), bin);
        return run_process(args, input);
    }
    bool exists(const std::string &path)
    {
        struct stat st;
        return stat(path.c_str(), &st) == 0;
    }
};

// A complete configuration whose driver name is unknown: a run gets through all the earlier checks
// and then stops at drv_init, so no display is needed.
const char *display = "Display 'LCD'\nDisplay LCD {\n Driver 'NoSuchDriver'\n}\n";

// The transit plugin reports its settings at level 1 when it starts; these tests are about the rest.
std::string without_kvv(const std::string &out)
{
    std::string kept;
    size_t pos = 0;
    while (pos < out.size()) {
        size_t end = out.find('\n', pos);
        // end points just past the newline, or to the end of the text if the last line has none.
        // For "[KVV] a\nb\n" the first line spans 0 to 8 and is dropped, the second spans 8 to 10
        // and is kept with its newline.
        end = end == std::string::npos ? out.size() : end + 1;
        if (out.compare(pos, 6, "[KVV] ") != 0)
            kept.append(out, pos, end - pos);
        pos = end;
    }
    return kept;
}

}  // namespace

TEST_F(Cli, HelpAndListNeedNoConfiguration)
{
    // The missing file comes first on the command line, so a program that opened it while parsing
    // would fail before it saw the help option.
    for (const char *help : {"-h", "--help"}) {
        RunResult h = run({"-f", "/nonexistent.conf", help});
        EXPECT_EQ(h.status, 0) << help;
        EXPECT_EQ(h.out, std::string(header) +
                             "usage: velmora [-h]\n"
                             "       velmora [-l]\n"
                             "       velmora [-c key=value] [-i] [-f config-file] [-v] [-p pid-file]\n"
                             "       velmora [-c key=value] [-F] [-f config-file] [-o output-file] [-q] [-v]\n")
            << help;
        EXPECT_EQ(h.err, "") << help;
    }
    RunResult v = run({"-f", "/nonexistent.conf", "--version"});
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.out, header);
    EXPECT_EQ(v.err, "");

    RunResult l = run({"-f", "/nonexistent.conf", "-l"});
    EXPECT_EQ(l.status, 0);
    EXPECT_EQ(l.out.substr(0, strlen(header)), header);
    // 26 is the length of the expected heading. The driver names after it are not compared, as
    // they depend on what was built in.
    EXPECT_EQ(l.out.substr(strlen(header), 26), "available display drivers:");
    EXPECT_EQ(l.err, "");
}

TEST_F(Cli, CommandLineErrorsExitTwo)
{
    // An override needs a plain key, an equals sign and a value; a missing part, blanks around the
    // sign or a key with a section path are each refused. Of several stray arguments only the
    // first is named.
    struct Case {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"-c", "Foo"}, bin + ": illegal argument -c 'Foo'\n"},
        {{"-c", "=x"}, bin + ": illegal argument -c '=x'\n"},
        {{"-c", "Foo="}, bin + ": illegal argument -c 'Foo='\n"},
        {{"-c", "Quiet = 1"}, bin + ": illegal argument -c 'Quiet = 1'\n"},
        {{"-c", "Display:LCD.Driver='x'"}, bin + ": illegal argument -c 'Display:LCD.Driver='x''\n"},
        {{"-F", "extra", "more"}, bin + ": illegal option extra\ntry 'velmora -h'\n"},
        {{"-x"}, bin + ": invalid option -- 'x'\ntry 'velmora -h'\n"},
        {{"-f"}, bin + ": option requires an argument -- 'f'\ntry 'velmora -h'\n"},
        {{"--helq"}, bin + ": unrecognized option '--helq'\ntry 'velmora -h'\n"},
    };
    for (const auto &c : cases) {
        RunResult r = run(c.args);
        EXPECT_EQ(r.status, 2) << c.args[0];
        // Usage errors leave standard output empty, without even the header.
        EXPECT_EQ(r.out, "") << c.args[0];
        EXPECT_EQ(r.err, c.err) << c.args[0];
    }
}

TEST_F(Cli, ConfigurationErrorsExitOne)
{
    // A '%' in err stands for the path of the configuration file, which is known only at run time.
    // The long names show the cut: "Display:" takes 8 of the 31 characters, which leaves 23 of the
    // 30 n's. So a section written with 23 n's is found for a Display value of 30, and the
    // messages show the cut name.
    struct Case {
        std::string text;
        mode_t mode;
        std::string err;
    } cases[] = {
        {display, 0640, "security error: group or other have access to '%'\nrun: chmod 600 %\n"},
        {"Display LCD {\n Driver 'x'\n", 0600,
         "error in config file '%' line 2: unbalanced braces\n"
         "cfg: the section 'Display:LCD' opened on line 1 is never closed: add its '}'\n"},
        {"Quiet 1\n", 0600, "missing 'Display' entry in %!\n"},
        {"Display ''\n", 0600, "missing 'Display' entry in %!\n"},
        {"Display 'LCD'\n", 0600, "missing 'Display:LCD.Driver' entry in %!\n"},
        {"Display 'LCD'\nDisplay LCD {\n Driver ''\n}\n", 0600, "missing 'Display:LCD.Driver' entry in %!\n"},
        {"Display 'LCD'\nDisplay LCD {\n Driver HD44780\n}\n", 0600,
         "missing 'Display:LCD.Driver' entry in %!\n"
         "the value HD44780 is read as a variable name, not as text: write Driver 'HD44780'\n"},
        {"Display LCD\n", 0600,
         "missing 'Display' entry in %!\nthe value LCD is read as a variable name, not as text: write Display 'LCD'\n"},
        // the section name is cut to 31 characters, and the lookup uses the cut name
        {"Display '" + std::string(30, 'n') + "'\nDisplay " + std::string(23, 'n') + " {\n Driver 'X'\n}\n", 0600,
         "drv_init(X) failed: no such driver\n"
         "'velmora -l' lists the drivers built in; Display:nnnnnnnnnnnnnnnnnnnnnnn.Driver names one, in single "
         "quotes\n"},
        {"Display '" + std::string(30, 'n') + "'\n", 0600,
         "missing 'Display:" + std::string(23, 'n') + ".Driver' entry in %!\n"},
        {display, 0600,
         "drv_init(NoSuchDriver) failed: no such driver\n"
         "'velmora -l' lists the drivers built in; Display:LCD.Driver names one, in single quotes\n"},
    };
    for (const auto &c : cases) {
        config(c.text, c.mode);
        std::string want = c.err;
        // Replaces one '%' per round until none is left; the first case has two. It ends only
        // because the path itself holds no '%', so keep that character out of the directory
        // template.
        for (size_t at; (at = want.find('%')) != std::string::npos;)
            want.replace(at, 1, conf);
        // Foreground and interactive mode have to fail alike; a single -i still starts the driver
        // and so reports an unknown one.
        for (auto mode : {"-F", "-i"}) {
            RunResult r = run({mode, "-f", conf, "-p", pidfile});
            EXPECT_EQ(r.status, 1) << c.text << mode;
            EXPECT_EQ(r.err, want) << c.text << mode;
            EXPECT_EQ(r.out, "") << c.text << mode;
        }
    }
    RunResult r = run({"-F", "-f", dir + "/missing.conf"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "stat(" + dir + "/missing.conf) failed: No such file or directory\n");
    // The runs in the loop were all given this path, so one check covers them: neither mode may
    // leave a PID file.
    EXPECT_FALSE(exists(pidfile));
}

TEST_F(Cli, OverridesVerbosityAndQuiet)
{
    config(display + std::string("Quiet 2\n"));
    // -c wins over the file; Quiet 2 is reported and clamped before the driver starts
    RunResult r = run({"-F", "-v", "-v", "-f", conf, "-c", "Display='Other'", "-c", "Foo=1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(without_kvv(r.out), "Version 0.10.1-RC2-796 starting\n");
    // The override sends the lookup to the section Display:Other, which has no Driver. The program
    // stops there, before it reads Quiet, so the bad value in the file is not mentioned in this
    // run.
    EXPECT_EQ(r.err, "missing 'Display:Other.Driver' entry in " + conf + "!\n");

    r = run({"-F", "-v", "-v", "-f", conf});
    EXPECT_EQ(r.status, 1);
    // The driver line appears only now, since the previous run ended before it had a driver name.
    EXPECT_EQ(without_kvv(r.out), "Version 0.10.1-RC2-796 starting\nvelmora: initializing driver NoSuchDriver\n");
    EXPECT_EQ(r.err, "bad 'Quiet' value '2' in " + conf + ", maximum is 1\n"
                                                          "drv_init(NoSuchDriver) failed: no such driver\n"
                                                          "'velmora -l' lists the drivers built in; Display:LCD.Driver names one, in single quotes\n");

    // -q: the key is not read at all
    r = run({"-F", "-q", "-f", conf});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // The file still says Quiet 2, yet the complaint about it is gone.
    EXPECT_EQ(r.err, "drv_init(NoSuchDriver) failed: no such driver\n"
                     "'velmora -l' lists the drivers built in; Display:LCD.Driver names one, in single quotes\n");
}

TEST_F(Cli, RelativeInvocationWarnsAndDetaches)
{
    config(display);
    // started by a relative path, without -F: the warning comes before the detach,
    // then the detached child fails and the starter reports it
    std::string rel = "velmora-rel";
    // The link lies in another directory, so a relative target would be looked up there and not
    // found; bin has to be an absolute path.
    ASSERT_EQ(symlink(bin.c_str(), (dir + "/" + rel).c_str()), 0);
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // The child inherits the working directory, which makes "./" resolve to the link. conf and
    // pidfile are absolute and unaffected by the change.
    ASSERT_EQ(chdir(dir.c_str()), 0);
    RunResult r = run_process({"./" + rel, "-v", "-f", conf, "-p", pidfile});
    // Goes back before any result is checked, so that a failed check cannot leave later tests, or
    // the removal of the directory, running from inside it.
    ASSERT_EQ(chdir(cwd), 0);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(without_kvv(r.out), "Version 0.10.1-RC2-796 starting\ninvoked without full path; restart may not work!\n");
    EXPECT_EQ(r.err, "drv_init(NoSuchDriver) failed: no such driver\n"
                     "'velmora -l' lists the drivers built in; Display:LCD.Driver names one, in single quotes\n");
    // the daemon removes its PID file when its driver fails; wait for it briefly
    for (int i = 0; i < 200 && exists(pidfile); i++)
        usleep(10000);
    // The wait ends as soon as the file is gone and after 200 * 10 ms = 2 s at the latest. A file
    // that was never written passes as well.
    EXPECT_FALSE(exists(pidfile));
}

TEST_F(Cli, InteractiveWithoutDisplay)
{
    config(display + std::string("Variables {\n v 5\n s 'x'\n}\n"));
    // Each line is one evaluator session. Powers group from the left, (2^3)^2 = 64, and the sign
    // binds tighter than the power, (-2)^2 = 4. Strings are printed in quotes and numbers without,
    // which tells '12' from 12. Positions count from 0: substr from 2 starts at 'c', and decode(1,
    // ...) picks the second choice. Division by zero warns but still yields 0, while a syntax
    // error yields no value at all. Numbers have no exponent form, and assignments cannot be
    // chained.
    struct Case {
        const char *in, *out, *err;
    } cases[] = {
        // precedence and associativity
        {"1+2*3", "7", ""},
        {"(1+2)*3", "9", ""},
        {"10-4-3", "3", ""},
        {"2^3^2", "64", ""},
        {"-2^2", "4", ""},
        {"1+2 == 3", "1", ""},
        {"1 < 2 & 2 < 1", "0", ""},
        {"0 | !0", "1", ""},
        {"0 ? 'y' : 'n'", "'n'", ""},
        // concatenation and conversions
        {"'a' . 'b'", "'ab'", ""},
        {"1 . 2", "'12'", ""},
        {"'3' + 4", "7", ""},
        {"'3' . 4", "'34'", ""},
        {"'abc' * 2", "0", ""},
        {".5 + 1.", "1.5", ""},
        {"1.5e3", "", "Evaluator: syntax error in <1.5e3>: garbage <e3>\n"},
        // division by zero
        {"1/0", "0", "Evaluator: warning: division by zero\n"},
        // variables from the Variables section, unknown names
        {"v * 2", "10", ""},
        {"s . s", "'xx'", ""},
        {"nosuch", "''", ""},
        // built-in functions
        {"strlen('hello')", "5", ""},
        {"strupper('abc')", "'ABC'", ""},
        {"substr('abcdef', 2, 3)", "'cde'", ""},
        {"sqrt(16) + max(1, 2)", "6", ""},
        {"decode(1, 'a', 'b')", "'b'", ""},
        {"cfg('Display')", "'LCD'", ""},
        {"sample::answer()", "42", ""},
        // compile failures print nothing
        {"1 2", "", "Evaluator: syntax error in <1 2>: garbage <2>\n"},
        {"a = b = 3", "", "Evaluator: syntax error in <a = b = 3>: garbage <=>\n"},
    };
    for (const auto &c : cases) {
        // The second -i matters: with one, the unknown driver in this configuration would end the
        // run with status 1.
        RunResult r = run({"-i", "-i", "-f", conf, "-p", pidfile}, std::string(c.in) + "\n");
        // An empty out means that no result line is printed; an empty string result is written as
        // '' in the table and does print a line.
        std::string printed = *c.out ? std::string(c.out) + "\n" : "";
        EXPECT_EQ(r.status, 0) << c.in;
        // The second prompt is the one that meets the end of the input, and the program closes it
        // with a newline. Status is 0 even after a syntax error.
        EXPECT_EQ(r.out, "\neval> " + printed + "eval> \n") << c.in;
        EXPECT_EQ(r.err, c.err) << c.in;
    }

    // assignments persist across lines; an empty line only prompts again
    RunResult r = run({"-i", "-i", "-f", conf, "-p", pidfile}, "a = 3\na * 2\n\na = a . 'x'\na\n");
    EXPECT_EQ(r.status, 0);
    // Five input lines and the end of input make six prompts. The assignments print their value, 3
    // and '3x', the empty line prints nothing, and a changes from a number to a string when text
    // is appended to it.
    EXPECT_EQ(r.out, "\neval> 3\neval> 6\neval> eval> '3x'\neval> '3x'\neval> \n");
    EXPECT_EQ(r.err, "");
    // no PID file in the foreground, even though the driver does not exist
    EXPECT_FALSE(exists(pidfile));
}
