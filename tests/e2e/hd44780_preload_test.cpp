// The built daemon against /dev/parport0 and /dev/i2c-1 as a user would run it,
// with a test-only preload library that hands those devices' ioctls to the
// HD44780 model and writes every new screen to a file.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Only the two names listed in the destructor are unlinked, and rmdir removes nothing but an empty
// directory, so a further file written here must join that list.
struct TempDir {
    std::string path;
    TempDir()
    {
        char t[] = "/tmp/velmora-e2e-hd-XXXXXX";
        if (mkdtemp(t))
            path = t;
    }
    ~TempDir()
    {
        for (const char *f : {"/velmora.conf", "/screens"})
            unlink((path + f).c_str());
        rmdir(path.c_str());
    }
};

// ASSERT leaves only this helper: after a failure the test is marked failed, but the caller
// carries on.
void write_file(const std::string &path, const std::string &text)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, text.data(), text.size()), (ssize_t)text.size());
    close(fd);
}

// Screens written by the preload library, each a list of rows.
std::vector<std::vector<std::string>> screens(const std::string &path)
{
    // A "--" line closes the current screen and opens the next, so "a", "--", "b" yields just
    // {"a"}. The entry after the last "--" is empty or still being written and is dropped; a
    // missing file gives an empty list.
    std::vector<std::vector<std::string>> out(1);
    std::ifstream in(path);
    for (std::string l; std::getline(in, l);) {
        if (l == "--")
            out.emplace_back();
        else
            out.back().push_back(l);
    }
    out.pop_back();
    return out;
}

// Rows must match in full, trailing blanks included. Searching the whole history finds a screen
// even if a later one replaced it between two polls.
bool shown(const std::vector<std::vector<std::string>> &all, const std::vector<std::string> &want)
{
    for (const auto &s : all)
        if (s == want)
            return true;
    return false;
}

// Monotonic, so setting the system clock cannot stretch or cut the deadlines below.
long long now_ms()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

struct DaemonRun {
    // The raw waitpid status, to be taken apart with WIFEXITED and WEXITSTATUS.
    int status = -1;
    std::vector<std::vector<std::string>> screens;
    bool saw_layout = false;
};

// Starts velmora in the foreground on the configuration, waits (at most 5 s)
// until the wanted screen appeared, stops it with SIGTERM and collects it.
DaemonRun run_daemon(const std::string &display, const std::vector<std::string> &want, const char *bits)
{
    DaemonRun r;
    TempDir dir;
    std::string conf = dir.path + "/velmora.conf", out = dir.path + "/screens";
    // The bar fills 75 / 100 * 10 = 7.5 cells: seven full ones and a partial one, which kLayout
    // expects as '?'.
    write_file(conf, display + R"(
Widget Hello {
    class 'Text'
    expression 'hello e2e'
    width 20
    update 100
}
Widget B {
    class 'Bar'
    expression 75
    max 100
    length 10
    update 100
}
Layout L {
    Row1.Col1 'Hello'
    Row2.Col1 'B'
}
Display 'LCD'
Layout 'L'
)");
    pid_t pid = fork();
    if (pid == 0) {
        int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 1);
        dup2(devnull, 2);
        // Set after the fork, so the library is preloaded into the daemon and not into the test
        // process.
        setenv("LD_PRELOAD", VELMORA_PRELOAD_hd44780_preload, 1);
        setenv("VELMORA_MODEL_OUT", out.c_str(), 1);
        setenv("VELMORA_MODEL_SIZE", "20x4", 1);
        setenv("VELMORA_MODEL_BITS", bits, 1);
        execl(VELMORA_BIN, "velmora", "-F", "-q", "-f", conf.c_str(), (char *)nullptr);
        // Reached only if execl fails. _exit skips the destructors and exit handlers copied from
        // the parent, and 127 fails the caller's exit status check.
        _exit(127);
    }
    for (long long end = now_ms() + 5000; now_ms() < end && !r.saw_layout; usleep(20000))
        r.saw_layout = shown(screens(out), want);
    kill(pid, SIGTERM);
    int st = 0;
    long long end = now_ms() + 5000;
    // WNOHANG returns 0 while the daemon still runs. After 5 s it is killed and reaped, and the
    // status then fails WIFEXITED.
    while (waitpid(pid, &st, WNOHANG) == 0) {
        if (now_ms() > end) {
            kill(pid, SIGKILL);
            waitpid(pid, &st, 0);
            break;
        }
        usleep(10000);
    }
    r.status = st;
    // Read again after the exit, to include what the daemon drew while stopping, and before dir's
    // destructor deletes the file.
    r.screens = screens(out);
    return r;
}

const std::vector<std::string> kLayout = {"hello e2e           ", "#######?            ", std::string(20, ' '),
                                          std::string(20, ' ')};

// LD_PRELOAD does not reach a statically linked daemon.
#ifdef VELMORA_DAEMON_STATIC
constexpr bool kStaticDaemon = true;
#else
constexpr bool kStaticDaemon = false;
#endif

}  // namespace

TEST(HD44780Preload, ParallelPortThroughPpdevIoctls)
{
    if (kStaticDaemon)
        GTEST_SKIP() << "the daemon is linked statically";
    // The width goes into both the configuration and the model, which have to agree.
    for (const char *bits : {"8", "4"}) {
        DaemonRun r = run_daemon(std::string("Display LCD {\n Driver 'HD44780'\n Port '/dev/parport0'\n Size '20x4'\n Bits ") +
                                     bits + "\n}\n",
                                 kLayout, bits);
        EXPECT_TRUE(r.saw_layout) << bits << " bits";
        ASSERT_TRUE(WIFEXITED(r.status)) << r.status;
        EXPECT_EQ(WEXITSTATUS(r.status), 0);
        // back() on an empty list is undefined, so stop here.
        ASSERT_FALSE(r.screens.empty());
        EXPECT_EQ(r.screens.back(), std::vector<std::string>(4, std::string(20, ' ')));  // quiet: cleared at the end
    }
}

TEST(HD44780Preload, I2cThroughI2cDevIoctls)
{
    if (kStaticDaemon)
        GTEST_SKIP() << "the daemon is linked statically";
    DaemonRun r = run_daemon("Display LCD {\n Driver 'HD44780'\n Bus 'i2c'\n Port '/dev/i2c-1'\n Device 39\n Bits 4\n"
                             " Size '20x4'\n}\n",
                             kLayout, "4");
    EXPECT_TRUE(r.saw_layout);
    ASSERT_TRUE(WIFEXITED(r.status)) << r.status;
    EXPECT_EQ(WEXITSTATUS(r.status), 0);
    ASSERT_FALSE(r.screens.empty());
    // As on the parallel port, the last screen is four blank rows.
    EXPECT_EQ(r.screens.back(), std::vector<std::string>(4, std::string(20, ' ')));
}
