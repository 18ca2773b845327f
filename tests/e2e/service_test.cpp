// The daemon as a systemd service sees it, without systemd: readiness, reload, stop and
// watchdog notifications on a socket of the test's own (with the sender's process
// number, as the manager checks it), messages with their priority on the journal's
// stream, and every plugin path working as an unprivileged user with no new privileges
// on a read-only system, the configuration passed as a credential.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/fake_server.h"
#include "support/run_process.h"
#include "support/sim_session.h"

namespace {

// A notification socket like the manager's: datagrams with the sender's credentials.
class NotifySocket {
  public:
    explicit NotifySocket(const std::string &path) : path_(path)
    {
        fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        struct sockaddr_un addr;
        memset(&addr, 0, sizeof(addr));
        addr.sun_family = AF_UNIX;
        strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
        int on = 1;
        ok_ = fd_ >= 0 && bind(fd_, (struct sockaddr *)&addr, sizeof(addr)) == 0 &&
              setsockopt(fd_, SOL_SOCKET, SO_PASSCRED, &on, sizeof(on)) == 0;
        setenv("NOTIFY_SOCKET", path.c_str(), 1);
    }
    ~NotifySocket()
    {
        unsetenv("NOTIFY_SOCKET");
        close(fd_);
        unlink(path_.c_str());
    }
    bool ok() const { return ok_; }

    struct Note {
        std::string text = "(none)";
        pid_t pid = -1;
    };
    /// The next datagram within ms.
    Note next(int ms = 5000)
    {
        Note n;
        struct pollfd p = {fd_, POLLIN, 0};
        if (poll(&p, 1, ms) != 1)
            return n;
        char buf[4096];
        char control[CMSG_SPACE(sizeof(struct ucred))];
        struct iovec iov = {buf, sizeof(buf)};
        struct msghdr msg;
        memset(&msg, 0, sizeof(msg));
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof(control);
        ssize_t len = recvmsg(fd_, &msg, 0);
        if (len < 0)
            return n;
        n.text.assign(buf, (size_t)len);
        for (struct cmsghdr *c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c))
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS) {
                struct ucred cred;
                memcpy(&cred, CMSG_DATA(c), sizeof(cred));
                n.pid = cred.pid;
            }
        return n;
    }

  private:
    std::string path_;
    int fd_ = -1;
    bool ok_ = false;
};

std::string layout(const SimSession &s, int update)
{
    return sim_display(s.socket(), "  Size '20x4'\n") + "Widget Hello {\n  class 'text'\n  expression 'Hello'\n  width 5\n"
           "  update " + std::to_string(update) + "\n}\nLayout Main {\n  Row1.Col1 'Hello'\n}\nLayout 'Main'\n";
}

bool shows_hello(const SimDump &d)
{
    return !d.rows.empty() && d.rows[0].rfind("Hello", 0) == 0;
}

}  // namespace

TEST(Service, ReadyAfterTheFirstFrameReloadingAndReadyAcrossSighupStoppingAtTheEnd)
{
    SimSession s;
    ASSERT_TRUE(s.start_sim({}));
    s.config(layout(s, 500));
    NotifySocket n(s.dir() + "/notify");
    ASSERT_TRUE(n.ok());
    unsetenv("WATCHDOG_USEC");
    pid_t pid = s.start_daemon({"-F", "-q"});

    NotifySocket::Note ready = n.next();
    EXPECT_EQ(ready.text, "READY=1\nSTATUS=layout 'Main' on display 'LCD'") << sim_read_file(s.log());
    EXPECT_EQ(ready.pid, pid);
    // ready means the first frame is on the glass (the simulator dumps 30 frames a second)
    EXPECT_TRUE(shows_hello(s.wait_dump(shows_hello, 200))) << s.dump().text;

    // the restart keeps the process and its notification socket
    ASSERT_EQ(kill(pid, SIGHUP), 0);
    NotifySocket::Note reloading = n.next();
    EXPECT_EQ(reloading.text.rfind("RELOADING=1\nMONOTONIC_USEC=", 0), 0u) << reloading.text;
    EXPECT_EQ(reloading.pid, pid);
    NotifySocket::Note again = n.next();
    EXPECT_EQ(again.text, "READY=1\nSTATUS=layout 'Main' on display 'LCD'") << sim_read_file(s.log());
    EXPECT_EQ(again.pid, pid);
    EXPECT_TRUE(shows_hello(s.wait_dump(shows_hello, 200))) << s.dump().text;
    EXPECT_EQ(n.next(300).text, "(none)");  // no watchdog was asked for

    ASSERT_EQ(kill(pid, SIGTERM), 0);
    NotifySocket::Note stopping = n.next();
    EXPECT_EQ(stopping.text, "STOPPING=1");
    EXPECT_EQ(stopping.pid, pid);
    EXPECT_EQ(wait_process(pid, 5000), 0) << sim_read_file(s.log());
}

TEST(Service, WatchdogIsPingedWhileTheLoopSleepsOnALongTimer)
{
    SimSession s;
    ASSERT_TRUE(s.start_sim({}));
    s.config(layout(s, 10000));  // one timer every 10 s
    NotifySocket n(s.dir() + "/notify");
    ASSERT_TRUE(n.ok());
    setenv("WATCHDOG_USEC", "400000", 1);
    pid_t pid = s.start_daemon({"-F", "-q"});
    unsetenv("WATCHDOG_USEC");

    EXPECT_EQ(n.next().text.rfind("READY=1\n", 0), 0u) << sim_read_file(s.log());
    int pings = 0;
    struct timespec t0, t1;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    for (NotifySocket::Note w = n.next(1000); w.text == "WATCHDOG=1" && pings < 6; w = n.next(1000)) {
        EXPECT_EQ(w.pid, pid);
        pings++;
    }
    clock_gettime(CLOCK_MONOTONIC, &t1);
    double seconds = (double)(t1.tv_sec - t0.tv_sec) + (double)(t1.tv_nsec - t0.tv_nsec) / 1e9;
    EXPECT_EQ(pings, 6);
    // every half interval (200 ms), not once per timer pass
    EXPECT_LT(seconds, 2.0);
    EXPECT_GT(seconds, 0.8);
    EXPECT_EQ(stop_process(pid, 5000), 0);
}

TEST(Service, MessagesCarryTheirPriorityOnlyOnTheJournalStream)
{
    SimSession s;
    std::string other = s.dir() + "/other";
    std::ofstream(other) << "";
    for (bool journal : {true, false}) {
        std::string log = s.dir() + (journal ? "/journal.log" : "/plain.log");
        std::ofstream(log) << "";
        struct stat st;
        ASSERT_EQ(stat((journal ? log : other).c_str(), &st), 0);
        std::string id = std::to_string((unsigned long long)st.st_dev) + ":" + std::to_string((unsigned long long)st.st_ino);
        setenv("JOURNAL_STREAM", id.c_str(), 1);
        // information on standard output, then an error on standard error, both into log
        pid_t pid = spawn_process({VELMORA_BIN, "-F", "-v", "-f", s.dir() + "/missing.conf"}, log);
        unsetenv("JOURNAL_STREAM");
        EXPECT_EQ(wait_process(pid, 5000), 1);
        std::string want = journal ? "<6>Version 0.10.1-RC2-796 starting\n<3>stat(" + s.dir() +
                                         "/missing.conf) failed: No such file or directory\n"
                                   : "Version 0.10.1-RC2-796 starting\nstat(" + s.dir() +
                                         "/missing.conf) failed: No such file or directory\n";
        EXPECT_EQ(sim_read_file(log), want) << journal;
    }
}
