/*
 * Checks the messages sent to a service manager, the log prefix for the journal and the test for
 * credential paths. Receiver binds a datagram socket and puts its name in NOTIFY_SOCKET, so what
 * the notify functions send can be read back with next(). The settings come from environment
 * variables and time from the fake clock, both shared by the whole process, so the tests put them
 * back when done. The steps of the watchdog test build on each other and must keep their order.
 */
#include "core/notify.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/clock.h"
#include "support/messages.h"

namespace {

// A notification socket of the test's own, in a private directory.
class Receiver {
public:
    explicit Receiver(bool abstract = false)
    {
        char tmpl[] = "/tmp/velmora-notify-XXXXXX";
        dir_ = mkdtemp(tmpl) ? tmpl : "";
        fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        struct sockaddr_un addr;
        memset(&addr, 0, sizeof(addr));
        addr.sun_family = AF_UNIX;
        socklen_t len;
        if (abstract) {
            // The '@' stands for the zero byte that starts an abstract name. The process number
            // and the six random characters of the directory keep parallel runs apart.
            name_ = "@velmora-notify-test-" + std::to_string(getpid()) + dir_.substr(dir_.size() - 6);
            // Copying from behind the '@' leaves sun_path[0] zero from the memset, which is what
            // makes the address abstract.
            memcpy(addr.sun_path + 1, name_.c_str() + 1, name_.size() - 1);
            // The length must be exact, because in an abstract address trailing zero bytes count
            // as part of the name. name_.size() already includes the '@', which takes the place of
            // the leading zero byte.
            len = (socklen_t)(offsetof(struct sockaddr_un, sun_path) + name_.size());
        } else {
            name_ = dir_ + "/notify";
            // The path has 33 characters, well within the 108 bytes Linux gives sun_path.
            strcpy(addr.sun_path, name_.c_str());
            len = sizeof(addr);
        }
        ok_ = fd_ >= 0 && bind(fd_, (struct sockaddr *)&addr, len) == 0;
        setenv("NOTIFY_SOCKET", name_.c_str(), 1);
    }
    ~Receiver()
    {
        unsetenv("NOTIFY_SOCKET");
        close(fd_);
        // The socket's file has to go first, as rmdir removes only an empty directory. In the
        // abstract case there is no such file and the unlink does nothing.
        unlink((dir_ + "/notify").c_str());
        rmdir(dir_.c_str());
    }
    bool ok() const { return ok_; }
    /// The next datagram, or "(none)" after ms.
    std::string next(int ms = 1000)
    {
        // The wait is bounded so that a missing message becomes the text "(none)" and not a
        // hanging test. Datagrams keep their borders, so one recv yields exactly one notification.
        struct pollfd p = {fd_, POLLIN, 0};
        if (poll(&p, 1, ms) != 1)
            return "(none)";
        char buf[4096];
        ssize_t n = recv(fd_, buf, sizeof(buf), 0);
        return n < 0 ? "(error)" : std::string(buf, (size_t)n);
    }

private:
    std::string dir_, name_;
    int fd_ = -1;
    bool ok_ = false;
};

long long delay_ms(const struct timespec &d)
{
    // Parts of a millisecond are cut off: {0, 20000000} gives 20.
    return (long long)d.tv_sec * 1000 + d.tv_nsec / 1000000;
}

}  // namespace

TEST(Notify, SendsToAPathOrAnAbstractSocketAndNothingWithoutOne)
{
    unsetenv("NOTIFY_SOCKET");
    EXPECT_EQ(notify_send("READY=1"), 0);
    for (bool abstract : {false, true}) {
        Receiver r(abstract);
        ASSERT_TRUE(r.ok()) << abstract;
        EXPECT_EQ(notify_send("STATUS=one\nREADY=1"), 1);
        EXPECT_EQ(r.next(), "STATUS=one\nREADY=1") << abstract;
    }
    // a name that is neither a path nor abstract is no socket
    setenv("NOTIFY_SOCKET", "vsock:2:1234", 1);
    EXPECT_EQ(notify_send("READY=1"), 0);
    unsetenv("NOTIFY_SOCKET");
}

TEST(Notify, AFailureIsLoggedOnceAndReturned)
{
    MessageCapture cap;
    setenv("NOTIFY_SOCKET", "/nonexistent/velmora-notify", 1);
    EXPECT_EQ(notify_send("READY=1"), -1);
    // The second failure is returned like the first but adds no message, so the capture below
    // holds a single text for two calls.
    EXPECT_EQ(notify_send("WATCHDOG=1"), -1);
    unsetenv("NOTIFY_SOCKET");
    EXPECT_EQ(cap.texts(), std::vector<std::string>{
                               "notify: sendto(/nonexistent/velmora-notify) failed: No such file or directory"});
}

// One test, because readiness is reported once per process.
TEST(Notify, FirstPassReportsReadyThenTheWatchdogIsPingedEveryHalfInterval)
{
    Receiver r;
    ASSERT_TRUE(r.ok());
    struct timeval start = {1000, 0};
    clock_fake(&start);
    unsetenv("WATCHDOG_USEC");
    unsetenv("WATCHDOG_PID");
    // Set before the first pass, because the status travels in the same datagram as READY=1.
    notify_status("LCD", "Default");

    struct timespec delay = {5, 0};
    notify_loop(&delay);
    EXPECT_EQ(r.next(), "READY=1\nSTATUS=layout 'Default' on display 'LCD'");
    EXPECT_EQ(delay_ms(delay), 5000);  // no watchdog: the timers' delay stands
    notify_loop(&delay);
    EXPECT_EQ(r.next(100), "(none)");  // ready only once

    setenv("WATCHDOG_USEC", "1000000", 1);
    // The interval is 1000000 us, so a ping is due every 500 ms. The first pass with a watchdog
    // pings at once and cuts the 5 s delay to 500 ms.
    notify_loop(&delay);
    EXPECT_EQ(r.next(), "WATCHDOG=1");
    EXPECT_EQ(delay_ms(delay), 500);
    clock_advance(400);
    // notify_loop shortens delay in place, so it is set anew before this pass. 400 of the 500 ms
    // have gone by, which leaves 100.
    delay = {5, 0};
    notify_loop(&delay);
    EXPECT_EQ(r.next(100), "(none)");
    EXPECT_EQ(delay_ms(delay), 100);  // woken in time for the next ping
    delay = {0, 20 * 1000000};
    notify_loop(&delay);
    EXPECT_EQ(delay_ms(delay), 20);  // a shorter timer delay stays
    // Together with the 400 ms above this makes 500 ms since the last ping, so the next one is
    // due.
    clock_advance(100);
    notify_loop(&delay);
    EXPECT_EQ(r.next(), "WATCHDOG=1");

    // a watchdog meant for another process (the parent of a fork) is none of ours
    setenv("WATCHDOG_PID", std::to_string(getpid() + 1).c_str(), 1);
    // Two seconds make a ping long overdue, so the silence can come only from the foreign process
    // number.
    clock_advance(2000);
    delay = {5, 0};
    notify_loop(&delay);
    EXPECT_EQ(r.next(100), "(none)");
    EXPECT_EQ(delay_ms(delay), 5000);
    setenv("WATCHDOG_PID", std::to_string(getpid()).c_str(), 1);
    // The clock has not moved since the silent pass: the overdue ping goes out as soon as the
    // number matches.
    notify_loop(&delay);
    EXPECT_EQ(r.next(), "WATCHDOG=1");
    // Empty, zero, negative, trailing letters and a number too large for 64 bits all count as no
    // watchdog. The clock advances each time, so a ping would be due if the earlier interval were
    // still in force.
    for (const char *bad : {"", "0", "-5", "12x", "99999999999999999999999"}) {
        setenv("WATCHDOG_USEC", bad, 1);
        clock_advance(2000);
        delay = {5, 0};
        notify_loop(&delay);
        EXPECT_EQ(r.next(50), "(none)") << bad;
        EXPECT_EQ(delay_ms(delay), 5000) << bad;
    }

    unsetenv("WATCHDOG_USEC");
    unsetenv("WATCHDOG_PID");
    clock_fake(nullptr);
}

TEST(Notify, ShutdownSaysReloadingOrStopping)
{
    Receiver r;
    ASSERT_TRUE(r.ok());
    notify_shutdown(0);
    EXPECT_EQ(r.next(), "STOPPING=1");
    notify_shutdown(1);
    std::string reload = r.next();
    ASSERT_EQ(reload.rfind("RELOADING=1\nMONOTONIC_USEC=", 0), 0u) << reload;
    // 27 is the length of the prefix checked above: 11 characters, the newline and 15 more.
    std::string usec = reload.substr(27);
    EXPECT_FALSE(usec.empty());
    EXPECT_EQ(usec.find_first_not_of("0123456789"), std::string::npos) << usec;
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // The clock is read after the message was sent, so the reported time may equal it but not
    // exceed it.
    EXPECT_LE(std::stoll(usec), (long long)now.tv_sec * 1000000 + now.tv_nsec / 1000);
}

TEST(Notify, JournalPrefixOnlyOnTheStreamJournalStreamNames)
{
    int p[2], q[2];
    ASSERT_EQ(pipe(p), 0);
    ASSERT_EQ(pipe(q), 0);
    struct stat st;
    ASSERT_EQ(fstat(p[1], &st), 0);
    // The variable names a stream as device:inode in decimal; the two ends of a pipe share one
    // inode, while the pipe q has another.
    std::string id = std::to_string((unsigned long long)st.st_dev) + ":" + std::to_string((unsigned long long)st.st_ino);

    unsetenv("JOURNAL_STREAM");
    EXPECT_STREQ(notify_journal_prefix(p[1], 0), "");
    setenv("JOURNAL_STREAM", id.c_str(), 1);
    // The prefixes are syslog priorities: errors give 3, information 6, and level 2 and above 7.
    struct {
        int level;
        const char *prefix;
    } levels[] = {{0, "<3>"}, {1, "<6>"}, {2, "<7>"}, {5, "<7>"}};
    for (auto &l : levels)
        EXPECT_STREQ(notify_journal_prefix(p[1], l.level), l.prefix) << l.level;
    EXPECT_STREQ(notify_journal_prefix(q[1], 0), "");  // another stream
    EXPECT_STREQ(notify_journal_prefix(-1, 0), "");
    // In turn: a character after the inode, the device alone, a missing device, and no number at
    // all. Each must yield no prefix even though the descriptor is the right one.
    for (const std::string &bad : std::vector<std::string>{id + "x", id.substr(0, id.find(':')), ":" + id, "garbage"}) {
        setenv("JOURNAL_STREAM", bad.c_str(), 1);
        EXPECT_STREQ(notify_journal_prefix(p[1], 0), "") << bad;
    }
    unsetenv("JOURNAL_STREAM");
    for (int fd : {p[0], p[1], q[0], q[1]})
        close(fd);
}

TEST(Notify, CredentialIsAFileDirectlyInTheCredentialsDirectory)
{
    // The file must sit directly in the directory. A trailing slash on the directory is accepted,
    // but a further slash in the rest, an empty file name, a longer directory name with the same
    // beginning, a relative directory and an unset variable are refused.
    struct {
        const char *dir;
        const char *path;
        bool credential;
    } cases[] = {
        {"/run/credentials/velmora.service", "/run/credentials/velmora.service/velmora.conf", true},
        {"/run/credentials/velmora.service/", "/run/credentials/velmora.service/velmora.conf", true},
        {"/run/credentials/velmora.service", "/run/credentials/velmora.service/sub/velmora.conf", false},
        {"/run/credentials/velmora.service", "/run/credentials/velmora.service/../x/velmora.conf", false},
        {"/run/credentials/velmora.service", "/run/credentials/velmora.service.x/velmora.conf", false},
        {"/run/credentials/velmora.service", "/run/credentials/velmora.service/", false},
        {"/run/credentials/velmora.service", "/etc/velmora.conf", false},
        {"relative", "relative/velmora.conf", false},
        {nullptr, "/run/credentials/velmora.service/velmora.conf", false},
    };
    for (auto &c : cases) {
        if (c.dir)
            setenv("CREDENTIALS_DIRECTORY", c.dir, 1);
        else
            unsetenv("CREDENTIALS_DIRECTORY");
        EXPECT_EQ(notify_credential(c.path), c.credential) << (c.dir ? c.dir : "(unset)") << " " << c.path;
    }
    unsetenv("CREDENTIALS_DIRECTORY");
}
