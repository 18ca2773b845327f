// Installing and operating velmora: the install rules into a DESTDIR and under a
// prefix, the systemd units as systemd-analyze sees them, the manual pages as
// groff renders them, the function library against velmora.conf(5), and the
// installed sample configuration in the daemon.
#include <gtest/gtest.h>

#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_process.h"
#include "support/sim_session.h"

namespace {

const std::string source_dir = VELMORA_SOURCE_DIR;
const std::string binary_dir = VELMORA_BINARY_DIR;

std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

/// The program's path from PATH, or "" when it is not installed.
std::string which(const std::string &name)
{
    const char *path = getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        std::string p = (dir.empty() ? "." : dir) + "/" + name;
        if (access(p.c_str(), X_OK) == 0)
            return p;
    }
    return "";
}

/// Every regular file below root, as paths relative to it.
void list_files(const std::string &root, const std::string &rel, std::set<std::string> &out)
{
    DIR *d = opendir((root + "/" + rel).c_str());
    if (d == nullptr)
        return;
    while (struct dirent *e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        std::string r = rel.empty() ? name : rel + "/" + name;
        struct stat st;
        if (lstat((root + "/" + r).c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode))
            list_files(root, r, out);
        else
            out.insert(r);
    }
    closedir(d);
}

RunResult shell(const std::string &cmd, int timeout_ms = 60000)
{
    return run_process({"/bin/sh", "-c", cmd}, "", timeout_ms);
}

/// Text between "ExecStart=" and the first blank: the program a unit runs.
std::string exec_start(const std::string &unit)
{
    size_t p = unit.find("\nExecStart=");
    if (p == std::string::npos)
        return "";
    p += 11;
    return unit.substr(p, unit.find_first_of(" \n", p) - p);
}

// A private temporary directory, removed at the end.
class Install : public testing::Test {
protected:
    std::string dir;
    void SetUp() override
    {
        char tmpl[] = "/tmp/velmora-install-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override
    {
        if (!dir.empty()) {
            EXPECT_EQ(system(("rm -rf '" + dir + "'").c_str()), 0);
        }
    }
    /// cmake --install of this build tree; the environment assignments go first.
    void install(const std::string &env, const std::string &prefix)
    {
        RunResult r = shell(env + " cmake --install '" + binary_dir + "' --prefix '" + prefix + "'");
        ASSERT_EQ(r.status, 0) << r.out << r.err;
    }
};

std::set<std::string> expected_files(const std::string &prefix)
{
    std::set<std::string> files = {
        prefix + "/sbin/velmora",
        prefix + "/bin/velmora-check",
        prefix + "/share/man/man1/velmora-check.1",
        prefix + "/share/man/man8/velmora.8",
        prefix + "/share/man/man5/velmora.conf.5",
        prefix + "/share/doc/velmora/README.md",
        prefix + "/share/doc/velmora/examples/velmora.conf",
        prefix + "/share/doc/velmora/examples/backpack-16x2.conf",
        prefix + "/share/doc/velmora/examples/backpack-20x4.conf",
        prefix + "/share/doc/velmora/examples/parport-20x4.conf",
        prefix + "/share/doc/velmora/examples/parport-40x4.conf",
        prefix + "/share/doc/velmora/examples/utf8-charmap.conf",
        prefix + "/lib/systemd/system/velmora.service",
        prefix + "/lib/systemd/system/velmora-forking.service",
        prefix + "/lib/sysusers.d/velmora.conf",
        prefix + "/lib/udev/rules.d/60-velmora.rules",
        prefix + "/share/doc/velmora/examples/velmora-rawio.conf",
    };
#ifdef VELMORA_SIM_BIN
    files.insert(prefix + "/bin/velmora-sim");
    if (exists(source_dir + "/dist/velmora-sim.1"))
        files.insert(prefix + "/share/man/man1/velmora-sim.1");
#endif
    return files;
}

TEST_F(Install, DestdirGetsExactlyTheFilesAndLeavesEtcAlone)
{
    // A configuration the user already has must survive any install.
    std::string dest = dir + "/dest";
    ASSERT_EQ(mkdir(dest.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dest + "/etc").c_str(), 0755), 0);
    const std::string mine = "Display 'Mine'\n";
    std::ofstream(dest + "/etc/velmora.conf") << mine;

    install("DESTDIR='" + dest + "'", "/usr");

    std::set<std::string> files;
    list_files(dest, "", files);
    std::set<std::string> want = expected_files("usr");
    want.insert("etc/velmora.conf");
    EXPECT_EQ(files, want);
    EXPECT_EQ(slurp(dest + "/etc/velmora.conf"), mine);

    struct stat st;
    ASSERT_EQ(stat((dest + "/usr/sbin/velmora").c_str(), &st), 0);
    EXPECT_TRUE(st.st_mode & S_IXOTH);
    EXPECT_EQ(slurp(dest + "/usr/share/doc/velmora/examples/velmora.conf"),
              slurp(source_dir + "/examples/velmora.conf"));
    // The units name the daemon where the package puts it, not where DESTDIR staged it.
    EXPECT_EQ(exec_start(slurp(dest + "/usr/lib/systemd/system/velmora.service")), "/usr/sbin/velmora");
    EXPECT_EQ(exec_start(slurp(dest + "/usr/lib/systemd/system/velmora-forking.service")), "/usr/sbin/velmora");
}

TEST_F(Install, UnitsFollowThePrefixAndPassSystemdAnalyze)
{
    std::string prefix = dir + "/pfx";
    install("", prefix);

    std::set<std::string> files;
    list_files(dir, "", files);
    EXPECT_EQ(files, expected_files("pfx"));

    const char *units[] = {"velmora.service", "velmora-forking.service"};
    for (const char *unit : units) {
        std::string path = prefix + "/lib/systemd/system/" + unit;
        std::string text = slurp(path);
        EXPECT_EQ(exec_start(text), prefix + "/sbin/velmora") << unit;
        // Apart from the daemon's path the installed unit is the one in dist/.
        std::string src = slurp(source_dir + "/dist/" + unit);
        size_t p = src.find("/usr/sbin/velmora ");
        ASSERT_NE(p, std::string::npos) << unit;
        src.replace(p, 17, prefix + "/sbin/velmora");
        EXPECT_EQ(text, src) << unit;
    }
    std::string service = slurp(prefix + "/lib/systemd/system/velmora.service");
    EXPECT_NE(service.find("velmora -F "), std::string::npos);
    EXPECT_NE(service.find("\nExecReload=/bin/kill -HUP $MAINPID\n"), std::string::npos);
    EXPECT_NE(service.find("\nRestart=on-failure\n"), std::string::npos);

    std::string analyze = which("systemd-analyze");
    if (analyze.empty())
        GTEST_SKIP() << "systemd-analyze is not installed";
    // It checks that ExecStart's program exists and that the Documentation= pages are
    // found by man: both point into this installation. Without man it can check no page.
    std::string man_check = which("man").empty() ? " --man=no" : "";
    for (const char *unit : units) {
        RunResult r = shell("MANPATH='" + prefix + "/share/man' '" + analyze + "' verify" + man_check + " '" +
                            prefix + "/lib/systemd/system/" + unit + "'");
        EXPECT_EQ(r.status, 0) << unit << ":\n"
                               << r.out << r.err;
        EXPECT_EQ(r.err.find("velmora"), std::string::npos) << r.err;
    }
}

TEST(Unit, ExposureOfTheServiceIsAtMostTwo)
{
    std::string analyze = which("systemd-analyze");
    if (analyze.empty())
        GTEST_SKIP() << "systemd-analyze is not installed";
    RunResult r = run_process({analyze, "security", "--offline=true", source_dir + "/dist/velmora.service"}, "", 30000);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.out, m, std::regex("Overall exposure level for velmora.service: ([0-9.]+)")))
        << r.out << r.err;
    EXPECT_LE(std::stod(m[1]), 2.0) << r.out;
    // the raw port I/O drop-in adds its one capability and nothing else
    std::string dropin = slurp(source_dir + "/dist/velmora-rawio.conf");
    EXPECT_NE(dropin.find("\nCapabilityBoundingSet=CAP_SYS_RAWIO\n"), std::string::npos);
    EXPECT_NE(dropin.find("\nAmbientCapabilities=CAP_SYS_RAWIO\n"), std::string::npos);
}

TEST_F(Install, SampleConfigurationIsAcceptedByTheInstalledDaemon)
{
    std::string prefix = dir + "/pfx";
    install("", prefix);
    // As a user would: a private copy of the sample.
    std::string conf = dir + "/velmora.conf";
    std::ofstream(conf) << slurp(prefix + "/share/doc/velmora/examples/velmora.conf");
    ASSERT_EQ(chmod(conf.c_str(), 0600), 0);

    // Reading the file, the Variables section, the display and its driver; nothing to complain about.
    RunResult r = run_process({prefix + "/sbin/velmora", "-i", "-i", "-f", conf},
                              "loadlimit\ncfg('Display')\ncfg('Layout')\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("eval> 1.5\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("eval> 'LCD'\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("eval> 'Default'\n"), std::string::npos) << r.out;
}

#ifdef VELMORA_SIM_BIN
/// Row r of a velmora-sim text dump, between its bars, or "" when absent.
std::string dump_row(const std::string &dump, int r)
{
    char tag[8];
    snprintf(tag, sizeof tag, "\n%2d |", r);
    size_t p = dump.find(tag);
    if (p == std::string::npos)
        return "";
    p += strlen(tag);
    size_t e = dump.find('|', p);
    return e == std::string::npos ? "" : dump.substr(p, e - p);
}

TEST_F(Install, SampleConfigurationDrivesTheSimulatedDisplay)
{
    std::string prefix = dir + "/pfx";
    install("", prefix);

    // The installed sample, with its simulator display's socket moved into this test's directory.
    std::string sock = dir + "/lcd.sock", dump = dir + "/lcd.dump", conf = dir + "/velmora.conf";
    std::string text = slurp(prefix + "/share/doc/velmora/examples/velmora.conf");
    size_t p = text.find("'/tmp/velmora-sim.sock'");
    ASSERT_NE(p, std::string::npos);
    text.replace(p, 23, "'" + sock + "'");
    std::ofstream(conf) << text;
    ASSERT_EQ(chmod(conf.c_str(), 0600), 0);

    // The module the Sim display describes: 20x4, 8-bit, backlight and GPO latch wired.
    pid_t sim = spawn_process(
        {prefix + "/bin/velmora-sim", "-t", "-d", dump, "-w", "BACKLIGHT=SLCTIN", "-w", "GPO=INIT", sock},
        dir + "/sim.log");
    bool listening = wait_until([&] { return exists(sock); }, 5000);
    if (!listening)
        kill_process(sim);
    ASSERT_TRUE(listening) << slurp(dir + "/sim.log");

    pid_t daemon =
        spawn_process({prefix + "/sbin/velmora", "-F", "-q", "-c", "Display='Sim'", "-f", conf}, dir + "/velmora.log");

    // Wait for the whole Default layout: every row drawn, the bars and the heart in their
    // cells, the light on (each widget draws on its own timer).
    std::regex clock("^[0-9][0-9]:[0-9][0-9]:[0-9][0-9] . *[0-9]+d [0-9][0-9]:[0-9][0-9]$");
    auto bar_at = [](const std::string &shown, int r) {
        std::string tag = "\n " + std::to_string(r) + " |";
        size_t at = shown.find(tag);
        std::string line = at == std::string::npos ? "" : shown.substr(at + 1, shown.find('\n', at + 1) - at - 1);
        return line.find(" [8]=0x") != std::string::npos;
    };
    auto whole = [&](const std::string &shown) {
        return dump_row(shown, 0).substr(0, 3) == "CPU" && dump_row(shown, 0).find('%') != std::string::npos &&
               dump_row(shown, 1).substr(0, 3) == "RAM" && dump_row(shown, 2).substr(0, 5) == "Load " &&
               dump_row(shown, 2).find('G') != std::string::npos && std::regex_match(dump_row(shown, 3), clock) &&
               bar_at(shown, 0) && bar_at(shown, 1) && shown.find("[9]=0x07") != std::string::npos &&
               shown.find("backlight on") != std::string::npos;
    };
    std::string shown;
    wait_until(
        [&] {
            shown = slurp(dump);
            return whole(shown);
        },
        15000);
    std::string log = slurp(dir + "/velmora.log");
    EXPECT_EQ(dump_row(shown, 0).substr(0, 3), "CPU") << shown;
    EXPECT_NE(dump_row(shown, 0).find('%'), std::string::npos) << shown;
    EXPECT_EQ(dump_row(shown, 1).substr(0, 3), "RAM") << shown;
    EXPECT_EQ(dump_row(shown, 2).substr(0, 5), "Load ") << shown;
    EXPECT_TRUE(std::regex_match(dump_row(shown, 3), clock)) << shown;
    // The bars are user-defined characters right of the labels, the icon one more.
    EXPECT_TRUE(bar_at(shown, 0)) << shown;
    EXPECT_TRUE(bar_at(shown, 1)) << shown;
    EXPECT_NE(shown.find("[9]=0x07"), std::string::npos) << shown;
    EXPECT_NE(shown.find("backlight on"), std::string::npos) << shown;
    // No expression of the layout failed and every widget found its class.
    EXPECT_EQ(log.find("Evaluator"), std::string::npos) << log;
    EXPECT_EQ(log.find("widget"), std::string::npos) << log;

    EXPECT_EQ(stop_process(daemon, 5000), 0) << slurp(dir + "/velmora.log");
    EXPECT_EQ(stop_process(sim, 5000), 0) << slurp(dir + "/sim.log");
}
#endif

// ---- manual pages ----

std::vector<std::string> manual_pages()
{
    std::vector<std::string> pages = {"velmora.8", "velmora.conf.5", "velmora-check.1"};
    if (exists(source_dir + "/dist/velmora-sim.1"))
        pages.push_back("velmora-sim.1");
    return pages;
}

TEST(ManualPages, RenderWithoutWarnings)
{
    std::string groff = which("groff");
    if (groff.empty())
        GTEST_SKIP() << "groff is not installed";
    for (const std::string &page : manual_pages()) {
        RunResult r = run_process({groff, "-ww", "-man", "-z", source_dir + "/dist/" + page});
        EXPECT_EQ(r.status, 0) << page;
        EXPECT_EQ(r.err, "") << page;
        // The text as a terminal shows it: every line fits in 80 columns.
        r = run_process({groff, "-ww", "-man", "-Tascii", "-rLL=78n", source_dir + "/dist/" + page});
        ASSERT_EQ(r.status, 0) << page;
        EXPECT_EQ(r.err, "") << page;
        std::stringstream lines(r.out);
        std::string line;
        int n = 0;
        while (std::getline(lines, line)) {
            n++;
            // overstrike sequences (x BS x) count as one column
            std::string plain;
            for (char c : line) {
                if (c == '\b' && !plain.empty())
                    plain.pop_back();
                else if (c != '\b')
                    plain += c;
            }
            EXPECT_LE(plain.size(), 80u) << page << " line " << n << ": " << plain;
        }
        EXPECT_GT(n, 50) << page;
    }
}

/// The page's text with font changes and the escapes for '-' and '\' undone.
std::string page_text(const std::string &path)
{
    std::string s = slurp(path), out;
    for (size_t i = 0; i < s.size(); i++) {
        if (s[i] == '\\' && i + 1 < s.size()) {
            char c = s[i + 1];
            if (c == 'f' && i + 2 < s.size()) {  // \fB \fI \fR \fP
                i += 2;
                continue;
            }
            if (c == '-' || c == 'e' || c == '&') {
                if (c != '&')
                    out += c == '-' ? '-' : '\\';
                i++;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

/// Whether name appears in text as a function, "name(", not as the tail of a longer name.
bool names_function(const std::string &text, const std::string &name)
{
    for (size_t p = text.find(name + "("); p != std::string::npos; p = text.find(name + "(", p + 1)) {
        char before = p == 0 ? ' ' : text[p - 1];
        if (!isalnum((unsigned char)before) && before != '_' && before != ':')
            return true;
    }
    return false;
}

TEST(ManualPages, ConfigurationPageNamesEveryRegisteredFunction)
{
    // Every AddFunction call under src/ registers a literal name; a computed name would
    // escape this check, so it fails here too.
    std::set<std::string> names;
    std::vector<std::string> computed;
    std::regex call("AddFunction\\(\\s*(\"([^\"]*)\")?");
    RunResult files = shell("find '" + source_dir + "/src' -name '*.cpp' ! -path '*/src/expr/*'");
    ASSERT_EQ(files.status, 0);
    std::stringstream list(files.out);
    std::string file;
    while (std::getline(list, file)) {
        std::string text = slurp(file);
        for (std::sregex_iterator m(text.begin(), text.end(), call), end; m != end; ++m) {
            if ((*m)[1].matched)
                names.insert((*m)[2]);
            else
                computed.push_back(file);
        }
    }
    EXPECT_TRUE(computed.empty()) << "AddFunction without a literal name in " << computed.front();
    // The scan works: it finds the built-in library and the driver's functions.
    for (const char *known : {"cfg", "strftime", "proc_stat::cpu", "LCD::width", "LCD::GPO"})
        EXPECT_TRUE(names.count(known)) << known;

    std::string page = page_text(source_dir + "/dist/velmora.conf.5");
    for (const std::string &name : names)
        EXPECT_TRUE(names_function(page, name)) << "velmora.conf(5) does not describe " << name << "()";
}

}  // namespace
