// POP3check against a real Dovecot that the test starts itself: a private configuration
// in a temporary directory, a free loopback port, a passwd-file and maildirs; no system
// service is touched. Skips, saying why, where Dovecot's POP3 server is not installed.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <ftw.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "expr/evaluator.h"
#include "plugins/plugin_pop3.h"
#include "support/config_file.h"
#include "support/messages.h"
#include "support/plugin_env.h"
#include "support/sim_session.h"

namespace {

// Both this path and pop3_bin must be executable or the whole suite is skipped; this one is also
// the program that is spawned.
const char *const dovecot_bin = "/usr/sbin/dovecot";
const char *const pop3_bin = "/usr/lib/dovecot/pop3";

// Callback for nftw. remove() deletes files and empty directories alike, so one call serves both.
int remove_entry(const char *path, const struct stat *, int, struct FTW *)
{
    return remove(path);
}

// The stream is a temporary, so the text is flushed and the file closed before the function
// returns and another process reads it.
void write_file(const std::string &path, const std::string &text)
{
    std::ofstream(path) << text;
}

// Binding to port 0 lets the kernel choose, and getsockname tells which port it was; 0 is returned
// if either call fails. The socket is closed again before Dovecot binds the port, so another
// process can take it in between. That is why each start attempt asks for a new one.
int free_port()
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(sa);
    if (bind(s, (struct sockaddr *)&sa, sizeof(sa)) != 0 || getsockname(s, (struct sockaddr *)&sa, &len) != 0)
        sa.sin_port = 0;
    close(s);
    return ntohs(sa.sin_port);
}

// A connected socket to 127.0.0.1:port, or -1.
int dial(int port)
{
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons((unsigned short)port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, (struct sockaddr *)&sa, sizeof(sa)) != 0) {
        close(s);
        return -1;
    }
    return s;
}

// Reads from s until text has arrived (at most ms); what was read.
std::string read_until(int s, const std::string &text, int ms)
{
    std::string got;
    // Each recv gives up after 50 ms, so the loop can look at its limit even when the server stays
    // silent.
    struct timeval tv = {0, 50000};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    // Every pass counts as 50 ms, even if data came at once, so ms really limits the number of
    // recv calls: 1000 allows at most 20.
    for (int waited = 0; waited < ms && got.find(text) == std::string::npos; waited += 50) {
        char buf[512];
        ssize_t n = recv(s, buf, sizeof(buf), 0);
        // Zero means the peer closed the connection. A negative result, such as the receive
        // timeout, only uses up one pass.
        if (n == 0)
            break;
        if (n > 0)
            got.append(buf, (size_t)n);
    }
    return got;
}

// Dovecot with three mailboxes: alice (three messages), empty (none) and broken (a
// maildir its user may not enter, so the mailbox cannot be opened after the login).
class Dovecot : public ::testing::Test {
protected:
    // Shared by all tests of the suite, because Dovecot is started once. A non-empty skip_reason
    // makes SetUp skip each test; master stays -1 unless a start succeeded.
    static std::string dir, skip_reason;
    static int port;
    static pid_t master;

    // Runs once before the first test. Every early return leaves its cause in skip_reason instead
    // of failing.
    static void SetUpTestSuite()
    {
        if (access(dovecot_bin, X_OK) != 0 || access(pop3_bin, X_OK) != 0) {
            skip_reason = "Dovecot's POP3 server is not installed (" + std::string(dovecot_bin) + ", " + pop3_bin +
                          "; the package dovecot-pop3d, which .ci/deps.sh installs)";
            return;
        }
        // as root the mail runs as nobody and the login processes as Dovecot's own users;
        // otherwise everything runs as the user running the test
        struct passwd *me = getpwuid(geteuid());
        // Copied to a string at once, since the next getpwnam or getpwuid may overwrite the record
        // that me points to.
        std::string my_name = me != nullptr ? me->pw_name : "";
        struct passwd *mail_user = geteuid() == 0 ? getpwnam("nobody") : getpwuid(geteuid());
        if (mail_user == nullptr || my_name.empty()) {
            skip_reason = "no user for the mail (nobody, or the user running the test)";
            return;
        }
        // The ids are copied out for the same reason: the lookups of dovecot and dovenull below
        // may reuse the record.
        uid_t uid = mail_user->pw_uid;
        gid_t gid = mail_user->pw_gid;
        if (geteuid() == 0 && (getpwnam("dovecot") == nullptr || getpwnam("dovenull") == nullptr)) {
            skip_reason = "the users Dovecot runs its own processes as (dovecot, dovenull) do not exist";
            return;
        }
        // mkdtemp writes the chosen name into this array, so it cannot be a string constant. dir
        // is set only after success, which is how the teardown knows whether there is something to
        // delete.
        char tmpl[] = "/tmp/velmora-dovecot-XXXXXX";
        if (mkdtemp(tmpl) == nullptr) {
            skip_reason = "no temporary directory";
            return;
        }
        dir = tmpl;
        chmod(dir.c_str(), 0755);  // the mail user walks into its maildir
        std::string passwd;
        const struct {
            const char *user;
            int messages;
        } boxes[] = {{"alice", 3}, {"empty", 0}, {"broken", 0}};
        mkdir((dir + "/mail").c_str(), 0755);
        for (const auto &b : boxes) {
            std::string home = dir + "/mail/" + b.user;
            std::string maildir = home + "/Maildir";
            // Parents come first, because mkdir creates a single level.
            for (const std::string &p : {home, maildir, maildir + "/new", maildir + "/cur", maildir + "/tmp"}) {
                mkdir(p.c_str(), 0700);
                (void)!chown(p.c_str(), uid, gid);
            }
            for (int i = 1; i <= b.messages; i++) {
                std::string msg = maildir + "/new/100" + std::to_string(i) + ".M1P1.velmora";
                write_file(msg, "From: a@example.org\r\nSubject: " + std::to_string(i) + "\r\n\r\nbody\r\n");
                (void)!chown(msg.c_str(), uid, gid);
            }
            // One passwd-file line: user, password, uid, gid, an empty field, home. The password
            // is "pop-" and the user name, so alice logs in with pop-alice. The same file answers
            // both the passdb and the userdb lookup.
            passwd += std::string(b.user) + ":{PLAIN}pop-" + b.user + ":" + std::to_string(uid) + ":" +
                      std::to_string(gid) + "::" + home + "\n";
        }
        // Made unreadable only now that its subdirectories exist. As root, the directory is also
        // taken away from the mail user; otherwise the chown may fail, and mode 0 alone keeps the
        // owner out.
        std::string broken = dir + "/mail/broken/Maildir";
        (void)!chown(broken.c_str(), 0, 0);
        chmod(broken.c_str(), 0);
        write_file(dir + "/passwd", passwd);
        chmod((dir + "/passwd").c_str(), 0644);

        // Without root Dovecot cannot switch to its own users, so both settings name the current
        // one. As root the defaults stay.
        std::string users = geteuid() == 0 ? "" : "default_internal_user = " + my_name + "\ndefault_login_user = " + my_name + "\n";
        for (int attempt = 0; attempt < 3 && master < 0; attempt++) {
            port = free_port();
            // Rewritten on each attempt because it contains the port. Port 0 turns the pop3s
            // listener off, and the log goes into dir so that failures can print it.
            write_file(dir + "/dovecot.conf",
                       "base_dir = " + dir + "/run\nstate_dir = " + dir + "/state\nlog_path = " + dir +
                           "/dovecot.log\n" + users +
                           "protocols = pop3\nlisten = 127.0.0.1\nssl = no\ndisable_plaintext_auth = no\n"
                           "auth_mechanisms = plain\nauth_failure_delay = 0\nlogin_trusted_networks = 127.0.0.1/32\n"
                           "mail_location = maildir:~/Maildir\npop3_lock_session = yes\n"
                           "passdb {\n  driver = passwd-file\n  args = " +
                           dir + "/passwd\n}\n"
                                 "userdb {\n  driver = passwd-file\n  args = " +
                           dir + "/passwd\n}\n"
                                 "service pop3-login {\n  inet_listener pop3 {\n    port = " +
                           std::to_string(port) +
                           "\n  }\n  inet_listener pop3s {\n    port = 0\n  }\n}\n");
            // -F keeps Dovecot in the foreground, so pid is the master itself and can be watched
            // and stopped.
            pid_t pid = spawn_process({dovecot_bin, "-F", "-c", dir + "/dovecot.conf"}, dir + "/dovecot.out");
            // The wait ends when the greeting arrives or when the process dies. Since both satisfy
            // the condition, process_alive is asked once more before pid is accepted as master.
            if (wait_until([&] {
                    int s = dial(port);
                    bool up = s >= 0 && read_until(s, "\r\n", 1000).rfind("+OK", 0) == 0;
                    if (s >= 0)
                        close(s);
                    return up || !process_alive(pid);
                },
                           10000) &&
                process_alive(pid))
                master = pid;
            else
                stop_process(pid, 3000);
        }
        if (master < 0)
            skip_reason = "Dovecot did not start: " + sim_read_file(dir + "/dovecot.out") +
                          sim_read_file(dir + "/dovecot.log");
    }

    static void TearDownTestSuite()
    {
        // Also runs after a skipped setup, hence the checks of master and dir.
        if (master > 0)
            stop_process(master, 5000);  // its processes end with it
        master = -1;
        // FTW_DEPTH reports a directory after its contents, as remove() needs it empty; FTW_PHYS
        // keeps the walk from following symbolic links.
        if (!dir.empty())
            nftw(dir.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
        dir.clear();
    }

    void SetUp() override
    {
        // GTEST_SKIP returns from SetUp, so neither the plugin's initialisation nor the test body
        // runs.
        if (!skip_reason.empty())
            GTEST_SKIP() << skip_reason;
        plugin_init_pop3();
    }
    void TearDown() override
    {
        plugin_exit_pop3();
        DeleteFunctions();
    }

    // POP3check(1) for user and password; its value, its time in *ms.
    double check(const std::string &user, const std::string &password, int timeout_ms, long *ms)
    {
        ConfigFile conf("Plugin POP3 {\n  server1 'localhost'\n  port1 " + std::to_string(port) + "\n  user1 '" + user +
                        "'\n  password1 '" + password + "'\n  Timeout " + std::to_string(timeout_ms) + "\n}\n");
        // One test may call check several times with different users. No new init follows this
        // exit, so POP3check must still be registered when it is evaluated below.
        plugin_exit_pop3();
        // Only the evaluation is timed, on a clock that changes to the system time do not move.
        auto t0 = std::chrono::steady_clock::now();
        double value = eval_number("POP3check(1)");
        *ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
        return value;
    }
};

std::string Dovecot::dir, Dovecot::skip_reason;
int Dovecot::port = 0;
// Must start negative: the start loop runs only while master < 0.
pid_t Dovecot::master = -1;

// With pop3_lock_session a second session waits for the lock some ten seconds, then
// Dovecot answers the PASS with "-ERR [IN-USE] ...".
TEST_F(Dovecot, LockedMailboxGivesMinusTwo)
{
    // This session holds alice's lock, so it has to stay open until check has returned.
    int holder = dial(port);
    ASSERT_GE(holder, 0);
    std::string login = "USER alice\r\nPASS pop-alice\r\n";
    ASSERT_EQ(send(holder, login.data(), login.size(), MSG_NOSIGNAL), (ssize_t)login.size());
    std::string got = read_until(holder, "Logged in.", 5000);
    ASSERT_NE(got.find("+OK Logged in."), std::string::npos) << got;
    MessageCapture capture;
    long ms;
    // The 30 s timeout must outlast Dovecot's wait for the lock, or check would give up before the
    // answer arrives.
    EXPECT_EQ(check("alice", "pop-alice", 30000, &ms), -2) << sim_read_file(dir + "/dovecot.log");
    EXPECT_TRUE(capture.texts(0).empty());
    (void)!send(holder, "QUIT\r\n", 6, MSG_NOSIGNAL);
    close(holder);
}

TEST_F(Dovecot, MessagesWrongPasswordAndAMailboxThatCannotBeOpened)
{
    const struct {
        const char *user, *password;
        double value;
        const char *reply;  // the start of the server's answer that is logged; null: none
    } cases[] = {
        {"alice", "pop-alice", 3, nullptr},
        {"empty", "pop-empty", 0, nullptr},
        {"broken", "pop-broken", -1, "-ERR [SYS/TEMP] "},
        // last: Dovecot delays every later login from the same address after a failed one
        {"alice", "wrong", -1, "-ERR [AUTH] Authentication failed."},
    };
    for (const auto &c : cases) {
        // A new capture for each case, so that the count of two errors below includes nothing from
        // earlier logins.
        MessageCapture capture;
        long ms;
        EXPECT_EQ(check(c.user, c.password, 3000, &ms), c.value) << c.user << " " << c.password << "\n"
                                                                 << sim_read_file(dir + "/dovecot.log");
        // Staying under the timeout of 3000 shows that the value came from the server's answer,
        // not from giving up.
        EXPECT_LT(ms, 3000) << c.user;
        std::vector<std::string> errors = capture.texts(0);
        if (c.reply == nullptr) {
            // errors[0] is evaluated only if the expectation fails, and then there is at least one
            // entry.
            EXPECT_TRUE(errors.empty()) << c.user << ": " << errors[0];
        } else {
            // ASSERT rather than EXPECT, because errors[1] is read next. Only the start of that
            // message is compared.
            ASSERT_EQ(errors.size(), 2u) << c.user;
            EXPECT_EQ(errors[1].rfind(std::string("[POP3] server responded: ") + c.reply, 0), 0u) << errors[1];
        }
        // No captured message, of whatever level, may contain the password.
        for (const auto &t : capture.texts())
            EXPECT_EQ(t.find(c.password), std::string::npos) << t;
    }
}

}  // namespace
