/*
 * Tests check_file by the complete text it prints and the status it returns. A typical test takes
 * a valid configuration, lets replace_line alter a line of it and hands the text to Check::check,
 * which writes it to a private directory, runs check_file and returns the report with the
 * directory removed. Expected reports carry line numbers counted from the first line of the base
 * text, so a line added to a base shifts the numbers below it. The expected status is 1 after an
 * error, 2 for warnings alone when warnings_fail is set, and otherwise 0.
 */
#include "check/check.h"

#include <dirent.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

// A valid 20x4 display on the usual I2C backpack; each case changes one line of it.
const char *const Base = R"(Display 'LCD'
Layout 'Main'

Display LCD {
    Driver 'HD44780'
    Bus 'i2c'
    Port '/dev/i2c-1'
    Device 39
    Bits 4
    Size '20x4'
    Icons 1
    Backlight 1
    Wire.RS 'DB0'
    Wire.RW 'DB1'
    Wire.ENABLE 'DB2'
    Wire.BACKLIGHT 'DB3'
    Wire.D4 'DB4'
    Wire.D5 'DB5'
    Wire.D6 'DB6'
    Wire.D7 'DB7'
}

Widget Load {
    class 'text'
    prefix 'Load '
    expression loadavg(1)
    precision 2
    width 10
    update 1000
}

Widget Clock {
    class 'text'
    expression strftime('%H:%M', time())
    width 5
    update 1000
}

Widget Heart {
    class 'icon'
    speed 400
    Bitmap {
        Row1 '.*.*.'
    }
}

Layout Main {
    Row1 {
        Col1 'Load'
        Col12 'Clock'
        Col20 'Heart'
    }
}
)";

// One row of the table: up to two line replacements applied to Base, then the exact report and
// status expected. The last two fields default to the empty string, which replace_line takes as no
// change, so a row can leave them out.
struct Case {
    const char *name;
    const char *from;  // a line of Base (without its indentation), or "" for none
    // An empty string deletes the line, as in SizeMissing. Second and later lines are inserted as
    // written, indentation included, because replace_line keeps only the indentation of the first.
    const char *to;    // what replaces it; may be several lines
    // The same misspelt key ends in status 0 with 0 here and in status 2 with 1. Rows that expect
    // an empty report use 1, so a stray warning would change their status too.
    int warnings_fail;
    const char *out;
    int status;
    const char *from2 = "";  // a second change, where one case needs two
    const char *to2 = "";
};

// GoogleTest finds this function by argument type and prints a failing row by its name; without it
// the row would be shown as raw bytes.
void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.name;
}

const Case Cases[] = {
    {"Clean", "", "", 1, "", 0},
    {"MisspeltKey", "precision 2", "presicion 2", 0,
     "velmora.conf:27: warning: Widget:Load.presicion: no part of velmora reads this key; did you mean "
     "'precision'?\n",
     0},
    {"WarningsFailWithW", "precision 2", "presicion 2", 1,
     "velmora.conf:27: warning: Widget:Load.presicion: no part of velmora reads this key; did you mean "
     "'precision'?\n",
     2},
    {"UnquotedString", "Driver 'HD44780'", "Driver HD44780", 0,
     "velmora.conf:5: error: Display:LCD.Driver: 'HD44780' is read as a variable name, not as text; write it in "
     "single quotes: Driver 'HD44780'\n",
     1},
    {"DoubleQuotedString", "prefix 'Load '", "prefix \"Load \"", 0,
     "velmora.conf:25: error: Widget:Load.prefix: written in double quotes, which the reader removes; write text "
     "in single quotes: prefix 'Load '\n",
     1},
    {"LayoutNotDefined", "Layout 'Main'", "Layout 'Mian'", 0,
     "velmora.conf:2: error: Layout: the layout 'Mian' is not defined; the layouts are: 'Main'\n", 1},
    {"WidgetNotDefined", "Col12 'Clock'", "Col12 'Clok'", 0,
     "velmora.conf:50: error: Layout:Main.Row1.Col12: widget 'Clok' is not defined; the widgets are: 'Clock', "
     "'Heart', 'Load'\n",
     1},
    {"MissingParenthesis", "expression loadavg(1)", "expression loadavg(1", 0,
     "velmora.conf:26: error: Widget:Load.expression: missing ')' in <loadavg(1>: close the function call's "
     "parenthesis\n",
     1},
    {"WrongArgumentCount", "expression loadavg(1)", "expression loadavg(1, 2)", 0,
     "velmora.conf:26: error: Widget:Load.expression: wrong number of arguments in <loadavg(1, 2)>: see the "
     "function in velmora.conf(5)\n",
     1},
    {"UnknownFunction", "expression loadavg(1)", "expression lodavg(1)", 0,
     "velmora.conf:26: error: Widget:Load.expression: unknown function 'lodavg' in <lodavg(1)>: no plugin "
     "registers it ('velmora -i -i' evaluates expressions to try a name)\n",
     1},
    {"SensorFunctionsKnown", "expression loadavg(1)",
     "expression hwmon::temp('coretemp', 'Package id 0') + thermal::trip('acpitz', 0) + battery::capacity() + "
     "cpufreq::cur(0) + pressure::cpu('some', 10)",
     1, "", 0},
    {"SensorFunctionArgumentCount", "expression loadavg(1)", "expression pressure::io('some')", 0,
     "velmora.conf:26: error: Widget:Load.expression: wrong number of arguments in <pressure::io('some')>: see the "
     "function in velmora.conf(5)\n",
     1},
    {"DriverFunctionKnown", "expression loadavg(1)", "expression LCD::width() + LCD::backlight(1)", 1, "", 0},
    {"SizeMissing", "Size '20x4'", "", 0,
     "velmora.conf: error: Display:LCD.Size: missing: add the display's size, e.g. Size '20x4'\n", 1},
    {"SizeInvalid", "Size '20x4'", "Size '20*4'", 0,
     "velmora.conf:10: error: Display:LCD.Size: '20*4' is not a size: write columns x rows, e.g. Size '20x4'\n", 1},
    {"WidgetsTouch", "Col12 'Clock'", "Col11 'Clock'", 0,
     "velmora.conf:50: warning: Layout:Main.Row1.Col11: widget 'Clock' at column 11 touches 'Load' (columns 1 to "
     "10): their texts run together; leave a column free\n",
     0},
    {"WidgetsOverlap", "Col12 'Clock'", "Col9 'Clock'", 0,
     "velmora.conf:50: error: Layout:Main.Row1.Col9: widget 'Clock' at column 9 overlaps 'Load', which covers "
     "columns 1 to 10\n",
     1},
    {"PastTheEdge", "Col20 'Heart'", "Col21 'Heart'", 0,
     "velmora.conf:51: error: Layout:Main.Row1.Col21: widget 'Heart' (1 wide at row 1, column 21) runs past the "
     "edge of the 20x4 display\n",
     1},
    {"RowPastTheEdge", "Row1 {", "Row5 {", 0,
     "velmora.conf:49: error: Layout:Main.Row5.Col1: widget 'Load' (10 wide at row 5, column 1) runs past the "
     "edge of the 20x4 display\n"
     "velmora.conf:50: error: Layout:Main.Row5.Col12: widget 'Clock' (5 wide at row 5, column 12) runs past the "
     "edge of the 20x4 display\n"
     "velmora.conf:51: error: Layout:Main.Row5.Col20: widget 'Heart' (1 wide at row 5, column 20) runs past the "
     "edge of the 20x4 display\n",
     1},
    {"MoreIconsThanIcons", "Icons 1", "Icons 0", 0,
     "velmora.conf:51: error: Layout:Main.Row1.Col20: more icons than the display's Icons (0): raise Icons in "
     "Display:LCD\n",
     1},
    {"NonAsciiWithoutCharmap", "prefix 'Load '", "prefix 'Load \xc2\xb0'", 0,
     "velmora.conf:25: warning: Widget:Load.prefix: text outside ASCII without a Charmap in the display section: "
     "add Charmap 'A00' there\n",
     0},
    {"RomCodeByEscapeIsNoUtf8", "prefix 'Load '", "prefix 'Load \\337'", 1, "", 0},
    {"NonAsciiWithCharmap", "prefix 'Load '", "prefix 'Load \xc2\xb0'", 1, "", 0, "Icons 1", "Icons 1\n    Charmap 'A00'"},
    {"ParportLineOnI2c", "Wire.RS 'DB0'", "Wire.RS 'AUTOFD'", 0,
     "velmora.conf:13: error: Display:LCD.Wire.RS: 'AUTOFD' is no line of the i2c bus; use DB0..DB7 (the "
     "expander's P0..P7) or GND\n",
     1},
    {"TwoSignalsOneOutput", "Wire.RW 'DB1'", "Wire.RW 'DB0'", 0,
     "velmora.conf:14: error: Display:LCD.Wire.RW: 'DB0' already carries Wire.RS: one output, one signal\n", 1},
    {"EightBitsOnI2c", "Bits 4", "Bits 8", 0,
     "velmora.conf:9: error: Display:LCD.Bits: the I2C expander drives the display with 4 bits: write Bits 4\n", 1},
    {"GposOnI2c", "Bits 4", "Bits 4\n    GPOs 2", 0,
     "velmora.conf:10: error: Display:LCD.GPOs: GPO's are not supported on the I2C bus\n", 1},
    {"HexDevice", "Device 39", "Device 0x27", 0,
     "velmora.conf:8: error: Display:LCD.Device: '0x27' is not a number here; write it in decimal: Device 39\n", 1},
    {"NoSuchDriver", "Driver 'HD44780'", "Driver 'HD44870'", 0,
     "velmora.conf:5: error: Display:LCD.Driver: no such driver 'HD44870'; 'velmora -l' lists the drivers\n", 1},
    {"SectionLeftOpen", "Col20 'Heart'", "Col20 'Heart'\n    Row2 {", 0,
     "velmora.conf:47: error: Layout:Main: unbalanced braces: this section is never closed; add its '}'\n", 1},
    {"KeyInSectionLeftOpen", "Widget Clock {", "Widget Clock {\n    Bitmap {", 0,
     "velmora.conf:32: error: Widget:Clock: unbalanced braces: this section is never closed; add its '}'\n", 1},
    {"ClosingBraceAlone", "Layout 'Main'", "Layout 'Main'\n}", 0,
     "velmora.conf:3: error: unmatched closing brace: this '}' closes no section; remove it or open its section "
     "above\n",
     1},
    {"ServerKeyKnown", "Layout 'Main'", "Layout 'Main'\nServer {\n    Port 13666\n}", 1, "", 0},
    {"ServerKeyMisspelt", "Layout 'Main'", "Layout 'Main'\nServer {\n    Clinets 4\n}", 0,
     "velmora.conf:4: warning: Server.Clinets: no part of velmora reads this key; did you mean 'Clients'?\n", 0},
    {"SecondControllerUnwired", "Bus 'i2c'", "Bus 'i2c'\n    Controllers 2", 0,
     "velmora.conf:7: error: Display:LCD.Wire.ENABLE2: controller 2 needs its enable line: wire Wire.ENABLE2\n", 1},
};

// Replaces the first match of from that ends a line. An indented match is tried first: four
// blanks, the text and a newline. A line with eight blanks, such as Col12, matches on its last
// four. Text at the start of a line, such as Layout 'Main', is found by the second search. The
// newline in the pattern keeps 'Bits 4' from matching a longer line that begins the same way.
std::string replace_line(std::string text, const std::string &from, const std::string &to)
{
    if (from.empty())
        return text;
    size_t at = text.find("    " + from + "\n");
    // The 5 extra characters are the four blanks and the newline.
    size_t len = from.size() + 5;
    if (at == std::string::npos) {
        at = text.find(from + "\n");
        len = from.size() + 1;
    } else if (!to.empty()) {
        // Stepping over the four blanks keeps the indentation for the new text. When the line is
        // deleted instead, they go with it.
        at += 4;
        len -= 4;
    }
    // A row whose from does not occur in the text fails here by name; replace then throws
    // std::out_of_range, because npos lies past the end.
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, len, to.empty() ? "" : to + "\n");
}

// Serves the table and the single tests alike. GetParam has a value only in a TEST_P, so the
// TEST_F bodies must not call it.
class Check : public ::testing::TestWithParam<Case> {
public:
    void SetUp() override
    {
        // mkdtemp writes the generated name over the six X's, so the template must be a writable
        // array and not a string literal.
        char tmpl[] = "/tmp/velmora-check-test.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        path = dir + "/velmora.conf";
    }
    void TearDown() override
    {
        unlink(path.c_str());
        // rmdir removes only an empty directory, so a test that creates a file other than
        // velmora.conf has to delete it itself.
        rmdir(dir.c_str());
    }
    // Writes text with mode, checks it; the output with the directory taken out.
    std::string check(const std::string &text, mode_t mode, int warnings_fail, int *status)
    {
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before it is checked.
        std::ofstream(path) << text;
        // Sets the exact mode under test; the mode the stream creates the file with depends on the
        // umask.
        chmod(path.c_str(), mode);
        char *buf = nullptr;
        size_t len = 0;
        FILE *out = open_memstream(&buf, &len);
        *status = check_file(path.c_str(), out, warnings_fail);
        // buf and len are valid only after a flush or close, so the stream is closed before they
        // are read. The buffer then belongs to the caller, who frees it.
        fclose(out);
        std::string s(buf, len);
        free(buf);
        // Loops because a report can name the path several times, once per finding and again in a
        // suggested command.
        for (size_t at; (at = s.find(dir + "/")) != std::string::npos;)
            s.erase(at, dir.size() + 1);
        return s;
    }
    std::string dir, path;
};

TEST_P(Check, ReportsLineKeyAndFix)
{
    const Case &c = GetParam();
    int status;
    // The inner call makes the first change and the outer one applies the second to its result.
    // Mode 0600 keeps the permission error out of the report.
    std::string out = check(replace_line(replace_line(Base, c.from, c.to), c.from2, c.to2), 0600, c.warnings_fail, &status);
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(status, c.status);
}

// The lambda turns the row's name into the test's name, so names in Cases must be unique and valid
// as part of a test name.
INSTANTIATE_TEST_SUITE_P(Mistakes, Check, ::testing::ValuesIn(Cases),
                         [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

TEST_F(Check, SecurityGivesTheCommandToRunAndStillChecksTheRest)
{
    int status;
    std::string out = check(replace_line(Base, "precision 2", "presicion 2"), 0644, 0, &status);
    EXPECT_EQ(out, "velmora.conf: error: group or other may read it (mode 0644); run: chmod 600 velmora.conf"
                   "\nvelmora.conf:27: warning: Widget:Load.presicion: no part of velmora reads this key; did "
                   "you mean 'precision'?\n");
    EXPECT_EQ(status, 1);
}

// Each case changes one line of its base and expects the whole output of the check with -W.
struct Variant {
    // from and to go to replace_line unchanged; out is the complete report, empty where no finding
    // is expected.
    const char *from, *to, *out;
};

// Starts each row from the same base, so changes do not add up. The fixture's check is passed as a
// member pointer and called on t, which gives it the running test's directory.
void expect_variants(Check *t, const std::string &base, const std::vector<Variant> &variants,
                     std::string (Check::*check)(const std::string &, mode_t, int, int *))
{
    for (const Variant &v : variants) {
        int status;
        EXPECT_EQ((t->*check)(replace_line(base, v.from, v.to), 0600, 1, &status), v.out) << v.to;
        // The expected status follows from the expected text: empty gives 0, an error anywhere in
        // it gives 1, and warnings alone give 2 because warnings_fail is 1 in the call above.
        EXPECT_EQ(status, *v.out == '\0' ? 0 : strstr(v.out, ": error: ") ? 1
                                                                          : 2)
            << v.to;
    }
}

TEST_F(Check, GpioLinesOnTheGpioBusOnly)
{
    const std::string base = R"(Display 'LCD'
Layout 'Main'

Display LCD {
    Driver 'HD44780'
    Bus 'gpio'
    Port '/dev/gpiochip0'
    Size '16x2'
    Wire.RS 'GPIO25'
    Wire.RW 'GND'
    Wire.ENABLE 24
    Wire.BACKLIGHT 'LCD_BL'
    Refresh 600
}

Widget Load {
    class 'text'
    expression loadavg(1)
    width 10
}

Layout Main {
    Row1 {
        Col1 'Load'
    }
}
)";
    // The first row checks the base itself. On the parport bus three of the four wires are
    // refused, while GND on Wire.RW stays valid. Wire.ENABLE 25 clashes with Wire.RS 'GPIO25'
    // because both spell the same line offset.
    expect_variants(this, base,
                    {
                        {"", "", ""},
                        {"Bus 'gpio'", "Bus 'parport'",
                         "velmora.conf:9: error: Display:LCD.Wire.RS: 'GPIO25' is no line of the parport bus; use "
                         "STROBE, AUTOFD, INIT, SLCTIN, DB0..DB7 or GND\n"
                         "velmora.conf:11: error: Display:LCD.Wire.ENABLE: '24' is no line of the parport bus; use "
                         "STROBE, AUTOFD, INIT, SLCTIN, DB0..DB7 or GND\n"
                         "velmora.conf:12: error: Display:LCD.Wire.BACKLIGHT: 'LCD_BL' is no line of the parport bus; "
                         "use STROBE, AUTOFD, INIT, SLCTIN, DB0..DB7 or GND\n"},
                        {"Wire.ENABLE 24", "Wire.ENABLE 'DB2'",
                         "velmora.conf:11: error: Display:LCD.Wire.ENABLE: 'DB2' is no line of the gpio bus; use a "
                         "line offset (25), GPIO<n> (GPIO25), the chip's name of the line, or GND\n"},
                        {"Wire.ENABLE 24", "Wire.ENABLE 25",
                         "velmora.conf:11: error: Display:LCD.Wire.ENABLE: '25' already carries Wire.RS: one output, "
                         "one signal\n"},
                        {"Wire.ENABLE 24", "Wire.ENABLE 'GND'",
                         "velmora.conf:11: error: Display:LCD.Wire.ENABLE: ENABLE must be wired to a GPIO line, not "
                         "GND\n"},
                        {"Refresh 600", "Refersh 600",
                         "velmora.conf:13: warning: Display:LCD.Refersh: no part of velmora reads this key; did you "
                         "mean 'Refresh'?\n"},
                    },
                    &Check::check);
}

// The base places Heart four times without an Icons key and must still give an empty report,
// unlike the HD44780 row with Icons 0.
TEST_F(Check, OledDrawsAnyNumberOfIconsInItsCharacterCells)
{
    const std::string base = R"(Display 'OLED'
Layout 'Main'

Display OLED {
    Driver 'SSD1306'
    Model 'SH1106'
    Size '128x64'
    Port '/dev/i2c-1'
    Device 60
    Rotate 1
    Contrast 200
}

Widget Load {
    class 'text'
    expression loadavg(1)
    width 10
}

Widget Heart {
    class 'icon'
    speed 400
    Bitmap {
        Row1 '.*.*.'
    }
}

Layout Main {
    Row1 {
        Col1 'Load'
        Col12 'Heart'
        Col14 'Heart'
        Col21 'Heart'
    }
    Row8 {
        Col1 'Heart'
    }
}
)";
    // The reports show the panel in character cells: 128x64 pixels give 21x8 and 128x32 give 21x4,
    // which fits cells of 6 by 8 pixels (128 / 6 = 21, 64 / 8 = 8). So Row8 fits only the taller
    // panel and column 21 is the last. A refused size gives its own error and no placement errors
    // after it.
    expect_variants(this, base,
                    {
                        {"", "", ""},
                        {"Size '128x64'", "Size '128x32'",
                         "velmora.conf:36: error: Layout:Main.Row8.Col1: widget 'Heart' (1 wide at row 8, column 1) "
                         "runs past the edge of the 21x4 display\n"},
                        {"Col21 'Heart'", "Col22 'Heart'",
                         "velmora.conf:33: error: Layout:Main.Row1.Col22: widget 'Heart' (1 wide at row 1, column 22) "
                         "runs past the edge of the 21x8 display\n"},
                        {"Size '128x64'", "Size '20x4'",
                         "velmora.conf:7: error: Display:OLED.Size: '20x4' is no size of this panel: write Size "
                         "'128x64' or Size '128x32'\n"},
                        {"Row8 {", "GPO1 'Load'\n    Row8 {",
                         "velmora.conf:35: error: Layout:Main.GPO1: the SSD1306 has no GPOs: remove this entry\n"},
                    },
                    &Check::check);
}

// Counts directory entries, including the two dot entries and the descriptor opendir itself holds.
// The result is therefore too high by a constant and serves only for comparing two calls.
static int open_descriptors()
{
    int n = 0;
    if (DIR *d = opendir("/proc/self/fd")) {
        while (readdir(d))
            n++;
        closedir(d);
    }
    return n;
}

// Checks that a configuration is examined without being run: the command in its expression and the
// device path in its Port must both stay untouched.
TEST_F(Check, RunsNoCommandStartsNoWorkerAndLeavesNothingOpen)
{
    std::string mark = dir + "/ran";
    std::string text = replace_line(Base, "expression loadavg(1)", "expression exec('touch " + mark + "', 100)");
    // The port is a path in the test's directory that does not exist, so opening it with creation
    // would leave a file to be found below.
    text = replace_line(text, "Port '/dev/i2c-1'", "Port '" + dir + "/bus'");
    // Taken before the check, so that a descriptor still open afterwards raises the second count.
    int before = open_descriptors();
    int status;
    EXPECT_EQ(check(text, 0600, 1, &status), "");
    EXPECT_EQ(status, 0);
    // Gives a wrongly started command time to create its mark; without the wait the next line
    // could pass too early.
    usleep(200 * 1000);
    EXPECT_NE(access(mark.c_str(), F_OK), 0);
    EXPECT_NE(access((dir + "/bus").c_str(), F_OK), 0);
    EXPECT_EQ(open_descriptors(), before);
    // With no child at all, waitpid fails with ECHILD. A running child would give 0 and a finished
    // one its process id, so both kinds of leftover are caught.
    errno = 0;
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

// Calls check_file directly, because check would create the file first. The directory therefore
// stays in the expected text.
TEST_F(Check, MissingFileIsAnError)
{
    char *buf = nullptr;
    size_t len = 0;
    FILE *out = open_memstream(&buf, &len);
    int status = check_file((dir + "/none.conf").c_str(), out, 0);
    fclose(out);
    EXPECT_EQ(std::string(buf, len), dir + "/none.conf: error: cannot be read: No such file or directory\n");
    free(buf);
    EXPECT_EQ(status, 1);
}

}  // namespace
