/*
 * Checks how pid_init claims a PID file and pid_exit removes it. pid_init gives 0 when the file is
 * ours, the owner's number when that process lives, and -1 when it cannot or will not take the
 * file. Sleeper and dead_pid supply live and free process numbers, and in_child runs calls that
 * need another user or might block. Tests also compare the messages and the directory listing, so
 * that a leftover temporary file is noticed.
 */
#include "core/pid.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "support/messages.h"

namespace {

std::string slurp(const std::string &path)
{
    // A file that is missing or cannot be opened reads as "", the same as an empty one.
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

void spit(const std::string &path, const std::string &text)
{
    std::ofstream(path) << text;
}

// A private directory for each test, removed with everything in it.
class Pid : public testing::Test {
protected:
    std::string dir, file;
    void SetUp() override
    {
        char tmpl[] = "/tmp/velmora-pid-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        file = dir + "/velmora.pid";
    }
    void TearDown() override
    {
        // Some tests change the directory's mode; without write permission for the owner, rm could
        // not empty it for a user other than root.
        chmod(dir.c_str(), 0700);
        std::string cmd = "rm -rf '" + dir + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    // The names in the directory, sorted, separated by blanks.
    std::string listing()
    {
        std::vector<std::string> names;
        DIR *d = opendir(dir.c_str());
        while (struct dirent *e = readdir(d))
            if (e->d_name[0] != '.')
                names.push_back(e->d_name);
        closedir(d);
        std::sort(names.begin(), names.end());
        std::string out;
        for (auto &n : names)
            out += (out.empty() ? "" : " ") + n;
        return out;
    }
};

// A child that exists until it is killed.
struct Sleeper {
    // The child only waits for signals. The destructor kills and also reaps it, since a zombie
    // would keep its number in use.
    pid_t pid;
    Sleeper()
    {
        pid = fork();
        if (pid == 0) {
            pause();
            _exit(0);
        }
    }
    ~Sleeper()
    {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
};

// A process number that is surely free: a child that has been reaped.
pid_t dead_pid()
{
    pid_t pid = fork();
    if (pid == 0)
        _exit(0);
    // Reaping is what frees the number: until then the dead child is a zombie, and kill(pid, 0)
    // would still find it.
    waitpid(pid, nullptr, 0);
    return pid;
}

// Runs fn in a child and returns what it printed, or "timed out" after ms.
std::string in_child(const std::function<std::string()> &fn, int ms)
{
    // The result comes back through a pipe that is read only after the child has ended. fn must
    // therefore return a short text: one larger than the pipe's buffer would block the child until
    // the time is up.
    int fds[2];
    if (pipe(fds) != 0)
        return "pipe failed";
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        std::string out = fn();
        if (write(fds[1], out.data(), out.size()) < 0)
            _exit(1);
        // _exit ends the child here without running exit handlers or returning into the test
        // runner, which would otherwise go on in two processes.
        _exit(0);
    }
    // With the parent's copy of the write end closed, the read loop meets the end of the data once
    // the child is gone.
    close(fds[1]);
    std::string out;
    for (int waited = 0; waited < ms; waited += 10) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            char buf[512];
            ssize_t n;
            while ((n = read(fds[0], buf, sizeof buf)) > 0)
                out.append(buf, n);
            close(fds[0]);
            return out;
        }
        usleep(10000);
    }
    // A child that hangs is killed and reaped, so no process stays behind.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    close(fds[0]);
    return "timed out";
}

// Runs fn in a child that has become the user nobody; returns what fn returned.
std::string as_nobody(const std::function<std::string()> &fn)
{
    // The group has to change first, because after setuid the process no longer has the right to
    // do it. Callers look for "setuid failed" to skip the test when not started as root.
    return in_child([&] { return setgid(65534) == 0 && setuid(65534) == 0 ? fn() : "setuid failed"; }, 10000);
}

// One line per message, so an empty result means that nothing was logged.
std::string joined(const MessageCapture &cap)
{
    std::string out;
    for (auto &t : cap.texts())
        out += t + "\n";
    return out;
}

}  // namespace

TEST_F(Pid, FreshFileHoldsOurNumber)
{
    MessageCapture cap;
    EXPECT_EQ(pid_init(file.c_str()), 0);
    EXPECT_EQ(slurp(file), std::to_string(getpid()) + "\n");
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    // mkstemp creates files with mode 0600, so the wider mode shows that it was set for others to
    // read.
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(listing(), "velmora.pid");  // no temporary file left
    EXPECT_TRUE(cap.all().empty());
    EXPECT_EQ(pid_exit(file.c_str()), 0);
    EXPECT_EQ(listing(), "");
    // The file is already gone, so a second removal reports failure.
    EXPECT_EQ(pid_exit(file.c_str()), -1);
}

TEST_F(Pid, StaleFileIsReplaced)
{
    spit(file, std::to_string(dead_pid()) + "\n");
    MessageCapture cap;
    EXPECT_EQ(pid_init(file.c_str()), 0);
    EXPECT_EQ(cap.texts(), std::vector<std::string>{"removing stale PID file " + file});
    EXPECT_EQ(slurp(file), std::to_string(getpid()) + "\n");
    EXPECT_EQ(listing(), "velmora.pid");
}

TEST_F(Pid, LiveOwnerIsReturnedAndFileUntouched)
{
    Sleeper other;
    std::string text = std::to_string(other.pid) + "\n";
    spit(file, text);
    MessageCapture cap;
    // The result is the other process's number, which is positive and so distinct from both 0 and
    // -1.
    EXPECT_EQ(pid_init(file.c_str()), other.pid);
    EXPECT_EQ(slurp(file), text);
    EXPECT_EQ(listing(), "velmora.pid");
    EXPECT_TRUE(cap.all().empty());
}

TEST_F(Pid, LiveOwnerOfAnotherUserCountsAsLive)
{
    // kill(pid, 0) must fail with EPERM: probe a root process as the user nobody
    Sleeper root_owned;
    std::string text = std::to_string(root_owned.pid) + "\n";
    spit(file, text);
    if (getuid() != 0) {
        if (kill(root_owned.pid, 0) == 0)
            GTEST_SKIP() << "cannot get a process of another user here";
    }
    // Everybody may write here, so a refusal in the child comes from the live owner and not from
    // missing permission.
    ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
    std::string got = as_nobody([&] {
        MessageCapture cap;
        errno = 0;
        // Proves the condition the test depends on: the process exists but may not be signalled.
        // It becomes the leading "1" of the expected text.
        int probe = kill(root_owned.pid, 0) == -1 && errno == EPERM;
        int r = pid_init(file.c_str());
        return std::to_string(probe) + " " + std::to_string(r) + " " + joined(cap);
    });
    if (getuid() != 0 && got == "setuid failed")
        GTEST_SKIP() << "not root: cannot become another user";
    // Nothing follows the last blank because no message was logged.
    EXPECT_EQ(got, "1 " + std::to_string(root_owned.pid) + " ");
    EXPECT_EQ(slurp(file), text);
    EXPECT_EQ(listing(), "velmora.pid");
}

TEST_F(Pid, GarbageIsRefused)
{
    // 0 and -1 parse as numbers but name no single process: kill would take them as the caller's
    // group and as all processes it may signal.
    for (const char *text : {"", "hello\n", "0\n", "-1\n"}) {
        spit(file, text);
        MessageCapture cap;
        EXPECT_EQ(pid_init(file.c_str()), -1) << text;
        EXPECT_EQ(cap.texts(), std::vector<std::string>{"scan(" + file + ") failed."}) << text;
        EXPECT_EQ(slurp(file), text);
        EXPECT_EQ(listing(), "velmora.pid");
    }
}

TEST_F(Pid, OwnNumberIsAlreadyOurs)
{
    spit(file, std::to_string(getpid()) + "\n");
    MessageCapture cap;
    EXPECT_EQ(pid_init(file.c_str()), 0);
    EXPECT_EQ(cap.texts(), std::vector<std::string>{file + " already locked by us. uh-oh..."});
    EXPECT_EQ(listing(), "velmora.pid");
}

TEST_F(Pid, UnwritableDirectory)
{
    // a path below a regular file: no user, root included, can create it
    spit(dir + "/plain", "");
    std::string below = dir + "/plain/velmora.pid";
    {
        MessageCapture cap;
        // The message names the template mkstemp was given, so the temporary file is made beside
        // the PID file.
        EXPECT_EQ(pid_init(below.c_str()), -1);
        EXPECT_EQ(cap.texts(),
                  std::vector<std::string>{"mkstemp(" + below + ".XXXXXX) failed: Not a directory"});
    }

    // a directory without write permission, seen by a user who is not root
    ASSERT_EQ(chmod(dir.c_str(), 0555), 0);
    std::string got = as_nobody([&] {
        MessageCapture cap;
        int r = pid_init(file.c_str());
        return std::to_string(r) + " " + joined(cap);
    });
    if (got == "setuid failed")
        GTEST_SKIP() << "not root: cannot become another user";
    EXPECT_EQ(got, "-1 mkstemp(" + file + ".XXXXXX) failed: Permission denied\n");
    // Only the file from the first half remains; the refused call left nothing.
    EXPECT_EQ(listing(), "plain");
}

TEST_F(Pid, OnlyARegularFileIsInspected)
{
    // Declared outside the table because the lambda for the live case captures it by reference,
    // and the process has to outlast the loop.
    Sleeper live;
    std::string target = dir + "/target";
    // make puts one kind of object at the path; want is the result, a blank and the logged lines,
    // in the form the child returns.
    struct Case {
        const char *what;
        std::function<void()> make;
        std::string want;  // result and messages
        bool replaced;     // the path now holds our number
    } cases[] = {
        {"dangling symlink", [&] { symlink(target.c_str(), file.c_str()); },
         "-1 PID file " + file + " is not a regular file\n", false},
        {"symlink to a file", [&] { spit(target, std::to_string(dead_pid()) + "\n"); symlink(target.c_str(), file.c_str()); },
         "-1 PID file " + file + " is not a regular file\n", false},
        {"FIFO", [&] { mkfifo(file.c_str(), 0644); }, "-1 PID file " + file + " is not a regular file\n", false},
        {"directory", [&] { mkdir(file.c_str(), 0755); }, "-1 PID file " + file + " is not a regular file\n", false},
        {"stale regular file", [&] { spit(file, std::to_string(dead_pid()) + "\n"); },
         "0 removing stale PID file " + file + "\n", true},
        {"live regular file", [&] { spit(file, std::to_string(live.pid) + "\n"); },
         std::to_string(live.pid) + " ", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The .* stands outside the quotes so that the shell expands it and removes temporary
        // files of an earlier case too.
        std::string cmd = "rm -rf '" + file + "' '" + file + "'.* '" + target + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
        c.make();
        // Opening a FIFO that has no writer blocks, so the call runs in a child with a limit of 2
        // s, and a hang becomes the text "timed out".
        std::string got = in_child([&] {
            MessageCapture cap;
            int r = pid_init(file.c_str());
            struct stat st;
            // lstat looks at the path itself and not at a symlink's target. Only a regular file is
            // read, as slurp would block on the FIFO.
            std::string held = lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? slurp(file) : "";
            // getpid() is the child's number here, which is right because the child made the call
            // to pid_init.
            return std::to_string(r) + " " + joined(cap) + (held == std::to_string(getpid()) + "\n" ? "held" : "");
        },
                                   2000);
        EXPECT_EQ(got, c.want + (c.replaced ? "held" : ""));
        // no temporary file left beside it
        std::string names = listing();
        EXPECT_EQ(names.find("velmora.pid."), std::string::npos) << names;
        // the symlink's target is never touched
        if (std::string(c.what) == "symlink to a file") {
            // slurp returns "" for a deleted or emptied file, so this catches both.
            EXPECT_NE(slurp(target), "");
        }
    }
}
