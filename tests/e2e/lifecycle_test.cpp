// The daemon's life as a service, end to end on velmora-sim: detaching, the PID file,
// a refused second instance, the stop signals, the SIGHUP restart with a re-read
// configuration, and nothing left behind (processes, SysV segments, the PID file).
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/ipc_check.h"
#include "support/run_process.h"
#include "support/sim_session.h"

namespace {

std::string config(const SimSession &s, const std::string &greeting)
{
    return sim_display(s.socket(), "  Size '20x4'\n") +
           "Widget Hello {\n  class 'text'\n  expression '" + greeting + "'\n  width 20\n  update 0\n}\n"
                                                                         "Widget Worker {\n  class 'text'\n  expression exec('echo worker', 100)\n  width 10\n  update 100\n}\n"
                                                                         "Layout L {\n  Row1.Col1 'Hello'\n  Row2.Col1 'Worker'\n}\nLayout 'L'\n";
}

int pid_in(const std::string &pidfile)
{
    return atoi(sim_read_file(pidfile).c_str());
}

bool exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

bool shows(const SimSession &s, const std::string &row0)
{
    SimDump d = s.wait_dump([&](const SimDump &d) {
        return d.rows.size() == 4 && d.rows[0].rfind(row0, 0) == 0 && d.rows[1].rfind("worker", 0) == 0;
    });
    return d.rows.size() == 4 && d.rows[0].rfind(row0, 0) == 0 && d.rows[1].rfind("worker", 0) == 0;
}

// Starts a detached daemon; returns its process id from the PID file.
int start_detached(SimSession &s)
{
    RunResult r = run_process({VELMORA_BIN, "-q", "-f", s.conf(), "-p", s.pidfile()}, "", 5000);
    EXPECT_EQ(r.status, 0) << r.err;
    wait_until([&] { return pid_in(s.pidfile()) > 0 && process_alive(pid_in(s.pidfile())); }, 5000);
    return pid_in(s.pidfile());
}

// After the daemon: no process of this configuration, no segment it made, no PID file.
void expect_nothing_left(const SimSession &s, const std::vector<int> &pids)
{
    EXPECT_TRUE(wait_until([&] { return processes_naming(s.conf()).empty(); }, 5000));
    for (int pid : pids)
        EXPECT_TRUE(ipc_segments_created_by(pid).empty()) << "segments of " << pid;
    EXPECT_FALSE(exists(s.pidfile()));
}

}  // namespace

TEST(Lifecycle, StopSignalsEndTheDaemonCleanly)
{
    for (int sig : {SIGTERM, SIGINT, SIGQUIT}) {
        SCOPED_TRACE(strsignal(sig));
        // in the foreground: the exit status
        {
            SimSession s;
            ASSERT_TRUE(s.start_sim({}));
            s.config(config(s, "Hello velmora"));
            s.start_daemon({"-F", "-q"});
            ASSERT_TRUE(shows(s, "Hello velmora")) << s.dump().text << sim_read_file(s.log());
            kill(s.daemon_pid(), sig);
            EXPECT_EQ(wait_process(s.daemon_pid(), 5000), 0);
            expect_nothing_left(s, {s.daemon_pid()});
        }
        // detached: the PID file comes and goes
        {
            SimSession s;
            ASSERT_TRUE(s.start_sim({}));
            s.config(config(s, "Hello velmora"));
            int pid = start_detached(s);
            ASSERT_GT(pid, 0);
            ASSERT_TRUE(shows(s, "Hello velmora")) << s.dump().text;
            EXPECT_FALSE(ipc_segments_created_by(pid).empty());  // the exec worker's
            kill(pid, sig);
            EXPECT_TRUE(wait_until([&] { return !process_alive(pid); }, 5000));
            expect_nothing_left(s, {pid});
        }
    }
}

TEST(Lifecycle, SecondInstanceOnTheSamePidFileIsRefused)
{
    SimSession s;
    ASSERT_TRUE(s.start_sim({}));
    s.config(config(s, "Hello velmora"));
    int pid = start_detached(s);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(shows(s, "Hello velmora"));

    // the detached copy finds the file taken and ends; its starter says so and fails
    RunResult r = run_process({VELMORA_BIN, "-q", "-f", s.conf(), "-p", s.pidfile()}, "", 5000);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "velmora already running as process " + std::to_string(pid) + "\n");
    EXPECT_TRUE(wait_until([&] { return processes_naming(s.conf()).size() <= 2; }, 5000));
    EXPECT_EQ(pid_in(s.pidfile()), pid);
    EXPECT_TRUE(process_alive(pid));
    EXPECT_EQ(s.dump().clients, 1);

    kill(pid, SIGTERM);
    EXPECT_TRUE(wait_until([&] { return !process_alive(pid); }, 5000));
    expect_nothing_left(s, {pid});
}

TEST(Lifecycle, SighupRestartsWithTheChangedConfiguration)
{
    SimSession s;
    ASSERT_TRUE(s.start_sim({}));
    s.config(config(s, "Hello velmora"));
    int first = start_detached(s);
    ASSERT_GT(first, 0);
    ASSERT_TRUE(shows(s, "Hello velmora"));

    s.config(config(s, "Hello again"));
    kill(first, SIGHUP);
    ASSERT_TRUE(shows(s, "Hello again")) << s.dump().text;
    // the new image detached again: a new process holds the file, the old one is gone
    EXPECT_TRUE(wait_until([&] { return pid_in(s.pidfile()) != first && process_alive(pid_in(s.pidfile())); }, 5000));
    int second = pid_in(s.pidfile());
    EXPECT_TRUE(wait_until([&] { return !process_alive(first); }, 5000));  // it forked, then leaves
    EXPECT_TRUE(ipc_segments_created_by(first).empty());

    kill(second, SIGTERM);
    EXPECT_TRUE(wait_until([&] { return !process_alive(second); }, 5000));
    expect_nothing_left(s, {first, second});
}
