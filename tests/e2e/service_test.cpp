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
    explicit NotifySocket(const std::string &path)
        : path_(path)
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
                                                        "  update " +
           std::to_string(update) + "\n}\nLayout Main {\n  Row1.Col1 'Hello'\n}\nLayout 'Main'\n";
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

namespace {

const unsigned nobody = 65534;  // nobody and nogroup

bool runs(const std::string &cmd)
{
    return run_process({"/bin/sh", "-c", cmd + " >/dev/null 2>&1"}).status == 0;
}

void write_file(const std::string &path, const std::string &text, mode_t mode)
{
    std::ofstream(path) << text;
    chmod(path.c_str(), mode);
}

std::string status_field(pid_t pid, const std::string &name)
{
    std::string status = sim_read_file("/proc/" + std::to_string(pid) + "/status");
    size_t p = status.find("\n" + name + ":\t");
    return p == std::string::npos ? "" : status.substr(p + name.size() + 3, status.find('\n', p + 1) - p - name.size() - 3);
}

}  // namespace

// The unit's limits where they can be had without systemd: the user nobody with no
// supplementary group, no new privileges and no capability, every mount read-only but
// /dev, /proc and /sys (ProtectSystem=strict), the configuration as a credential that
// belongs to the user and keeps root's group. Commands, POP3, the departure board, a
// sensor and the display must all still work.
TEST(Service, EveryPluginPathWorksAsAnUnprivilegedUserOnAReadOnlySystem)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to change user and to mount";
    if (!runs("command -v setpriv") || !runs("unshare --mount --propagation private true"))
        GTEST_SKIP() << "setpriv or a private mount namespace (unshare --mount) is not available";

    char tmpl[] = "/tmp/velmora-least-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string dir = tmpl;
    pid_t sim_pid = -1, pid = -1;
    // whatever fails, nothing of ours outlives the test
    struct Cleanup {
        std::string &dir;
        pid_t &sim, &daemon;
        ~Cleanup()
        {
            if (daemon > 0)
                kill_process(daemon);
            if (sim > 0)
                kill_process(sim);
            run_process({"/bin/rm", "-rf", dir});
        }
    } cleanup{dir, sim_pid, pid};
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    ASSERT_EQ(chown(dir.c_str(), nobody, nobody), 0);

    // who runs the commands, with which privileges, and whether it may write
    write_file(dir + "/probe",
               "#!/bin/sh\nw=ro\ntouch \"" + dir + "/written\" 2>/dev/null && w=rw\n"
                                                   "printf '%s %s %s' \"$(id -u)\" \"$(awk '/^NoNewPrivs/ {print $2}' /proc/self/status)\" \"$w\"\n",
               0755);
    // the sensor's directory is put over /sys/bus inside the daemon's mount namespace
    ASSERT_EQ(mkdir((dir + "/sensor").c_str(), 0755), 0);
    write_file(dir + "/sensor/temp1_input", "42000\n", 0644);

    FakeServer pop3;
    for (int i = 0; i < 8; i++)
        pop3.accept().send("+OK POP3 ready\r\n").expect_line().send("+OK\r\n").expect_line().send("+OK\r\n").expect_line().send("+OK 3 4200\r\n").expect_line().send("+OK bye\r\n").close();
    pop3.start();
    std::string form = sim_read_file(VELMORA_FIXTURES "/kvv/form.http");
    std::string page = sim_read_file(VELMORA_FIXTURES "/kvv/departures.http");
    FakeServer kvv;
    for (int i = 0; i < 4; i++)
        kvv.accept().read_request().send(form).close().accept().read_request().send(page).close();
    kvv.start();

    std::vector<std::string> as_nobody = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                          "--no-new-privs", "--inh-caps=-all", "--bounding-set=-all"};
    std::string sock = dir + "/lcd.sock", dump = dir + "/dump.txt";
    std::vector<std::string> sim = as_nobody;
    sim.insert(sim.end(), {VELMORA_SIM_BIN, "--text", "--dump", dump, "-s", "20x4", sock});
    sim_pid = spawn_process(sim, dir + "/sim.log");
    EXPECT_TRUE(wait_until([&] { return sim_read_file(dump) != ""; }, 5000)) << sim_read_file(dir + "/sim.log");

    // root's 0600 file as the manager hands it over: a copy owned by the user, group root
    ASSERT_EQ(mkdir((dir + "/creds").c_str(), 0700), 0);
    std::string conf = dir + "/creds/velmora.conf";
    write_file(conf,
               sim_display(sock, "  Size '20x4'\n") + "i2c_sensors-path '/sys/bus/'\n"
                                                      "Plugin POP3 {\n  server1 '127.0.0.1'\n  user1 'u'\n  password1 'p'\n  port1 " +
                   std::to_string(pop3.port()) + "\n}\n"
                                                 "Plugin KVV {\n  Host '127.0.0.1'\n  Port " +
                   std::to_string(kvv.port()) +
                   "\n  StationID '89'\n  Refresh 1\n  Abbreviate 0\n}\n"
                   "Widget Probe {\n  class 'text'\n  expression exec('" +
                   dir + "/probe', 100)\n  width 20\n  update 100\n}\n"
                         "Widget Mail {\n  class 'text'\n  prefix 'mail '\n  expression POP3check(1)\n  width 20\n  update 1000\n}\n"
                         "Widget Dep {\n  class 'text'\n  expression kvv::line(0) . ' ' . kvv::station(0)\n  width 20\n  update 100\n}\n"
                         "Widget Temp {\n  class 'text'\n  prefix 'temp '\n  expression i2c_sensors('temp1_input')\n"
                         "  precision 0\n  width 20\n  update 100\n}\n"
                         "Layout L {\n  Row1.Col1 'Probe'\n  Row2.Col1 'Mail'\n  Row3.Col1 'Dep'\n  Row4.Col1 'Temp'\n}\nLayout 'L'\n",
               0400);
    ASSERT_EQ(chown(conf.c_str(), nobody, 0), 0);
    ASSERT_EQ(chmod((dir + "/creds").c_str(), 0500), 0);
    ASSERT_EQ(chown((dir + "/creds").c_str(), nobody, nobody), 0);

    // outside the credentials directory the same file is refused: its group is not ours
    std::vector<std::string> refused = as_nobody;
    refused.insert(refused.end(), {VELMORA_BIN, "-F", "-f", conf});
    unsetenv("CREDENTIALS_DIRECTORY");
    RunResult r = run_process(refused);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "security error: owner and/or group of '" + conf + "' don't match\nrun: chown " +
                         std::to_string(nobody) + ":" + std::to_string(nobody) + " " + conf +
                         " (the user and group velmora runs as)\n");

    std::string view =
        "mount --bind \"$1/sensor\" /sys/bus || exit 97\n"
        "for m in $(awk '{print $5}' /proc/self/mountinfo | sort -u); do\n"
        "  case \"$m\" in /proc | /proc/* | /dev | /dev/* | /sys | /sys/*) continue ;; esac\n"
        "  mount -o remount,bind,ro \"$m\" 2>/dev/null\n"
        "done\n"
        "shift\nexec \"$@\"\n";
    std::vector<std::string> daemon = {"/usr/bin/unshare", "--mount", "--propagation", "private", "--", "/bin/sh",
                                       "-c", view, "sh", dir};
    daemon.insert(daemon.end(), as_nobody.begin(), as_nobody.end());
    daemon.insert(daemon.end(), {VELMORA_BIN, "-F", "-q", "-f", conf});
    setenv("CREDENTIALS_DIRECTORY", (dir + "/creds").c_str(), 1);
    pid = spawn_process(daemon, dir + "/velmora.log");
    unsetenv("CREDENTIALS_DIRECTORY");

    auto all = [](const SimDump &d) {
        return d.rows.size() == 4 && d.rows[0].rfind("65534 1 ro", 0) == 0 && d.rows[1].rfind("mail 3 ", 0) == 0 &&
               d.rows[2].rfind("5 Hauptbahnhof", 0) == 0 && d.rows[3].rfind("temp 42 ", 0) == 0;
    };
    SimDump shown;
    wait_until(
        [&] {
            shown = parse_dump(sim_read_file(dump));
            return all(shown);
        },
        10000);
    EXPECT_TRUE(all(shown)) << shown.text << sim_read_file(dir + "/velmora.log");
    EXPECT_EQ(status_field(pid, "Uid"), "65534\t65534\t65534\t65534");
    EXPECT_EQ(status_field(pid, "Groups").find_first_not_of(' '), std::string::npos);
    EXPECT_EQ(status_field(pid, "NoNewPrivs"), "1");
    EXPECT_EQ(status_field(pid, "CapEff"), "0000000000000000");
    EXPECT_EQ(status_field(pid, "CapBnd"), "0000000000000000");

    EXPECT_EQ(stop_process(pid, 5000), 0) << sim_read_file(dir + "/velmora.log");
    EXPECT_EQ(stop_process(sim_pid, 5000), 0);
    pid = sim_pid = -1;
    // no plugin complained (the delay calibration's notes aside)
    EXPECT_EQ(run_process({"/bin/sh", "-c", "grep -v '^udelay: ' '" + dir + "/velmora.log'"}).out, "");
    EXPECT_FALSE(runs("test -e '" + dir + "/written'"));
}
