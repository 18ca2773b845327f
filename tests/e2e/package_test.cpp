// The Debian package from this build tree (dist/mkdeb.sh): its files and control data,
// what lintian says of it, and an install, remove and purge in a throw-away root made
// here, never the machine's own.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/run_process.h"
#include "support/sim_session.h"

namespace {

// These two paths are pasted between single quotes into the shell commands below, so neither may
// contain a single quote. The source tree is also the reference that unpacked files are compared
// with.
const std::string source_dir = VELMORA_SOURCE_DIR;
const std::string binary_dir = VELMORA_BINARY_DIR;

// Uses lstat, so a symbolic link counts as present even when its target is missing. Any failure of
// the call reads as absent.
bool exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// The command runs through sh, so pipes, && and redirections work. The status of a pipeline is
// that of its last command, which is why some commands below run once more without a pipe.
RunResult shell(const std::string &cmd, int timeout_ms = 120000)
{
    return run_process({"/bin/sh", "-c", cmd}, "", timeout_ms);
}

// The name goes into the command unquoted, so pass a plain program name that the shell can look up
// in PATH.
bool have(const std::string &program)
{
    return shell("command -v " + program + " >/dev/null").status == 0;
}

// One package per test program, built into a private directory.
class Package : public testing::Test {
protected:
    // Set once for the whole suite and read by each test. An empty dir means no directory was
    // made; an empty deb means no package came out of the build script, and built then holds what
    // the script printed.
    static std::string dir, deb, built;
    static void SetUpTestSuite()
    {
        // Returns quietly because SetUp repeats the check and reports the skip for each test.
        if (!have("dpkg-deb") || !have("dpkg-shlibdeps"))
            return;
        // mkdtemp writes the final name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/velmora-package-XXXXXX";
        if (mkdtemp(tmpl) == nullptr)
            return;
        dir = tmpl;
        // The script gets the build tree and the output directory. The first line it prints is
        // taken as the package's path; a line without a newline is taken whole, since find then
        // gives npos.
        RunResult r = shell("sh '" + source_dir + "/dist/mkdeb.sh' '" + binary_dir + "' '" + dir + "'");
        built = r.out + r.err;
        if (r.status == 0 && !r.out.empty())
            deb = r.out.substr(0, r.out.find('\n'));
    }
    static void TearDownTestSuite()
    {
        // Without a directory there is nothing to delete, and rm must not run on an empty name.
        if (!dir.empty()) {
            EXPECT_EQ(shell("rm -rf '" + dir + "'").status, 0);
        }
    }
    void SetUp() override
    {
        // Missing tools skip the test, but a failed mkdtemp or build script leaves deb empty and
        // fails it, with the script's output as the message.
        if (!have("dpkg-deb") || !have("dpkg-shlibdeps")) {
            GTEST_SKIP() << "dpkg-deb and dpkg-shlibdeps (dpkg-dev) are not installed";
        }
        ASSERT_FALSE(deb.empty()) << built;
    }
    // Gives the first line of the field's value, or an empty string when dpkg-deb prints nothing.
    // A value folded over several lines would be cut after the first.
    static std::string field(const std::string &name)
    {
        RunResult r = shell("dpkg-deb -f '" + deb + "' " + name);
        return r.out.substr(0, r.out.find('\n'));
    }
};
std::string Package::dir, Package::deb, Package::built;

TEST_F(Package, HoldsStrippedProgramsCompressedPagesAndAPrivateConffile)
{
    // Run without a pipe first: the status of the awk pipeline below would hide a failure of
    // dpkg-deb.
    RunResult r = shell("dpkg-deb -c '" + deb + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    const char *want[] = {
        "-rwxr-xr-x root/root ./usr/sbin/velmora",
        "-rw------- root/root ./etc/velmora.conf",
        "-rw-r--r-- root/root ./usr/share/man/man8/velmora.8.gz",
        "-rw-r--r-- root/root ./usr/share/man/man5/velmora.conf.5.gz",
        "-rw-r--r-- root/root ./usr/share/doc/velmora/copyright",
        "-rw-r--r-- root/root ./usr/share/doc/velmora/changelog.gz",
        "-rw-r--r-- root/root ./usr/lib/systemd/system/velmora.service",
        "-rw-r--r-- root/root ./usr/lib/sysusers.d/velmora.conf",
        "-rw-r--r-- root/root ./usr/lib/udev/rules.d/60-velmora.rules",
        "-rw-r--r-- root/root ./usr/share/doc/velmora/examples/velmora-rawio.conf",
    };
    // mode, owner and path of each entry; sizes and dates dropped
    RunResult list = shell("dpkg-deb -c '" + deb + "' | awk '{print $1, $2, $6}'");
    // The added newline ties the match to the end of the path, so a longer name such as
    // velmora.conf.bak does not pass for velmora.conf.
    for (const char *entry : want)
        EXPECT_NE(list.out.find(std::string(entry) + "\n"), std::string::npos) << entry << "\n"
                                                                               << list.out;
    EXPECT_EQ(list.out.find(".8\n"), std::string::npos) << "an uncompressed manual page\n"
                                                        << list.out;

    // Unpacks the files only; no maintainer script runs here.
    std::string x = dir + "/x";
    ASSERT_EQ(shell("rm -rf '" + x + "' && dpkg-deb -x '" + deb + "' '" + x + "'").status, 0);
    // A program that is not in the package is passed over. Stripping removes .symtab and the
    // .debug_ sections but leaves the dynamic symbols the loader needs.
    for (const char *prog : {"/usr/sbin/velmora", "/usr/bin/velmora-sim"}) {
        if (!exists(x + prog))
            continue;
        RunResult syms = shell("readelf -S '" + x + prog + "'");
        EXPECT_EQ(syms.out.find(".symtab"), std::string::npos) << prog << " is not stripped";
        EXPECT_EQ(syms.out.find(".debug_"), std::string::npos) << prog;
    }
    EXPECT_EQ(sim_read_file(x + "/etc/velmora.conf"), sim_read_file(source_dir + "/examples/velmora.conf"));
    EXPECT_EQ(sim_read_file(x + "/usr/lib/systemd/system/velmora.service"), sim_read_file(source_dir + "/dist/velmora.service"));
    EXPECT_EQ(shell("gzip -dc '" + x + "/usr/share/man/man8/velmora.8.gz'").out, sim_read_file(source_dir + "/dist/velmora.8"));
    // gzip -n: no name and no time stamp in the header, so rebuilds are identical
    for (const char *gz : {"/usr/share/doc/velmora/changelog.gz", "/usr/share/man/man8/velmora.8.gz"}) {
        // In the ten-byte gzip header, byte 3 holds the flags (0x08 for a stored name), bytes 4 to
        // 7 the time and byte 8 the compression hint. The size is asserted before any of them is
        // indexed.
        std::string head = sim_read_file(x + gz).substr(0, 10);
        ASSERT_EQ(head.size(), 10u) << gz;
        EXPECT_EQ(head[3] & 0x08, 0) << gz << ": a file name in the header";
        EXPECT_EQ(head.substr(4, 4), std::string(4, '\0')) << gz << ": a time stamp in the header";
        EXPECT_EQ(head[8], 2) << gz << ": not compressed with -9";
    }

    EXPECT_EQ(field("Package"), "velmora");
    std::string depends = field("Depends");
    EXPECT_NE(depends.find("libc6 (>= "), std::string::npos) << depends;
    // The C++ runtime is demanded only when the simulator is packaged.
    if (exists(x + "/usr/bin/velmora-sim")) {
        EXPECT_NE(depends.find("libstdc++6"), std::string::npos) << depends;
    }
    EXPECT_NE(depends.find("systemd-sysusers"), std::string::npos) << depends;
    // From here x names the unpacked control files, no longer the file tree.
    x = dir + "/control";
    ASSERT_EQ(shell("rm -rf '" + x + "' && dpkg-deb -e '" + deb + "' '" + x + "'").status, 0);
    // Compared whole, so a second conffile would fail as well as a missing one.
    EXPECT_EQ(sim_read_file(x + "/conffiles"), "/etc/velmora.conf\n");
    for (const char *script : {"postinst", "prerm", "postrm"})
        EXPECT_EQ(sim_read_file(x + "/" + script), sim_read_file(source_dir + "/dist/debian/" + script)) << script;
}

TEST_F(Package, LintianFindsNoErrorAndNoWarning)
{
    if (!have("lintian"))
        GTEST_SKIP() << "lintian is not installed (apt-get install lintian)";
    // Lifting the display limit lets repeated tags all appear in the failure message.
    RunResult r = shell("lintian --no-tag-display-limit '" + deb + "'", 60000);
    ASSERT_NE(r.status, -1) << "lintian took more than a minute";
    std::stringstream lines(r.out);
    std::string line;
    std::vector<std::string> bad;
    while (std::getline(lines, line))
        if (line.rfind("E: ", 0) == 0 || line.rfind("W: ", 0) == 0)
            bad.push_back(line);
    EXPECT_TRUE(bad.empty()) << r.out << r.err;
    // Catches a lintian run that failed without printing a tag line.
    EXPECT_EQ(r.status, 0) << r.out << r.err;
}

TEST_F(Package, InstallsAndRemovesCleanlyInAThrowAwayRoot)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "dpkg --root needs root";
    if (!have("systemd-sysusers"))
        GTEST_SKIP() << "systemd-sysusers is not installed";
    std::string root = dir + "/root";
    // An empty status file and these directories are enough for dpkg to see a root with nothing
    // installed.
    ASSERT_EQ(shell("rm -rf '" + root + "' && mkdir -p '" + root + "/var/lib/dpkg/info' '" + root +
                    "/var/lib/dpkg/updates' && touch '" + root + "/var/lib/dpkg/status'")
                  .status,
              0);
    // The newline put in front lets an entry on the very first line match too. The result is
    // compared again at the end, so a machine that already has the user passes as well.
    bool host_had_user = ("\n" + sim_read_file("/etc/passwd")).find("\nvelmora:") != std::string::npos;
    // the root holds no libraries: their dependencies cannot be met, the scripts run outside it
    std::string dpkg = "dpkg --root='" + root + "' --force-script-chrootless --log=/dev/null ";
    RunResult r = shell(dpkg + "--force-depends -i '" + deb + "'");
    ASSERT_EQ(r.status, 0) << r.out << r.err;

    EXPECT_TRUE(exists(root + "/usr/sbin/velmora"));
    struct stat st;
    ASSERT_EQ(stat((root + "/etc/velmora.conf").c_str(), &st), 0);
    // The mask drops the file type and keeps the permission and set-id bits: 0100600 becomes 0600.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, 0u);
    // the maintainer script made the user, in the groups of the display's nodes
    std::string passwd = sim_read_file(root + "/etc/passwd"), group = sim_read_file(root + "/etc/group");
    EXPECT_NE(("\n" + passwd).find("\nvelmora:x:"), std::string::npos) << passwd;
    for (const char *g : {"lp", "i2c", "gpio"}) {
        // Cuts out this group's line alone, so that a member of another group cannot satisfy the
        // check. The colon in the search expects velmora first in the member list, as in
        // "lp:x:7:velmora".
        std::string line = group.substr(group.find(std::string(g) + ":x:"));
        line = line.substr(0, line.find('\n'));
        EXPECT_NE(line.find(":velmora"), std::string::npos) << g << ": " << group;
    }
    EXPECT_EQ(shell(dpkg + "-s velmora | grep '^Status:'").out, "Status: install ok installed\n");

    // Remove and purge are separate steps because the configuration file must survive the first
    // and go with the second.
    r = shell(dpkg + "-r velmora");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_FALSE(exists(root + "/usr/sbin/velmora"));
    EXPECT_FALSE(exists(root + "/usr/lib/systemd/system/velmora.service"));
    EXPECT_TRUE(exists(root + "/etc/velmora.conf"));  // a conffile stays until purge
    r = shell(dpkg + "-P velmora");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_FALSE(exists(root + "/etc/velmora.conf"));
    // nothing of the package is left but the user database, which Debian keeps
    RunResult left = shell("cd '" + root + "' && find . ! -type d ! -path './var/lib/dpkg/*' ! -path './etc/*' | sort");
    EXPECT_EQ(left.out, "") << left.out;
    // After the purge dpkg no longer knows the package, so grep has no status line to print.
    EXPECT_EQ(shell(dpkg + "-s velmora 2>/dev/null | grep '^Status:'").out, "");
    // and the machine's own root was not touched
    EXPECT_EQ(("\n" + sim_read_file("/etc/passwd")).find("\nvelmora:") != std::string::npos, host_had_user);
}

}  // namespace
