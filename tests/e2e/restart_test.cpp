// The SIGHUP restart under stress and from a relative start: a burst of signals
// never kills the daemon, and a detached daemon started with relative paths finds
// its configuration and PID file again after re-executing itself.
#include <gtest/gtest.h>

#include <libgen.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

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
                                                                         "Widget Tick {\n  class 'text'\n  expression 'tick'\n  width 4\n  update 100\n}\n"
                                                                         "Layout L {\n  Row1.Col1 'Hello'\n  Row2.Col1 'Tick'\n}\nLayout 'L'\n";
}

bool shows(const SimSession &s, const std::string &row0)
{
    auto ok = [&](const SimDump &d) {
        return d.rows.size() == 4 && d.rows[0].rfind(row0, 0) == 0 && d.rows[1].rfind("tick", 0) == 0;
    };
    return ok(s.wait_dump(ok));
}

void sleep_ms(int ms)
{
    struct timespec ts = {ms / 1000, (long)(ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0) {
    }
}

int pid_in(const std::string &pidfile)
{
    return atoi(sim_read_file(pidfile).c_str());
}

}  // namespace

TEST(Restart, BurstOfSighupLeavesOneDaemonShowingItsLayout)
{
    SimSession s;
    ASSERT_TRUE(s.start_sim({}));
    s.config(config(s, "Hello velmora"));
    pid_t pid = s.start_daemon({"-F", "-q"});
    ASSERT_TRUE(shows(s, "Hello velmora")) << sim_read_file(s.log());

    srand((unsigned)pid);
    for (int i = 0; i < 100; i++) {
        ASSERT_EQ(kill(pid, SIGHUP), 0) << "after " << i << " signals";
        sleep_ms(5 + rand() % 6);
    }
    // the process is still ours under the same number: execv, never a death by SIGHUP
    EXPECT_EQ(wait_process(pid, 500), -1) << sim_read_file(s.log());
    EXPECT_TRUE(process_alive(pid));
    EXPECT_EQ(processes_naming(s.conf()), std::vector<int>{pid});
    s.config(config(s, "Hello again"));
    kill(pid, SIGHUP);
    EXPECT_TRUE(shows(s, "Hello again")) << s.dump().text << sim_read_file(s.log());

    EXPECT_EQ(stop_process(pid, 5000), 0);
}

TEST(Restart, DetachedWithRelativePathsSurvivesSighup)
{
    SimSession s;
    ASSERT_TRUE(s.start_sim({}));
    s.config(config(s, "Hello velmora"));
    // names of their own: before the fix the file landed in "/", where other runs look too
    std::string tag = s.dir().substr(s.dir().rfind('/') + 1);
    std::string conf_name = tag + ".conf", pid_name = tag + ".pid";
    ASSERT_EQ(rename(s.conf().c_str(), (s.dir() + "/" + conf_name).c_str()), 0);
    std::string pidfile = s.dir() + "/" + pid_name;

    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    ASSERT_EQ(chdir(s.dir().c_str()), 0);
    RunResult r = run_process({VELMORA_BIN, "-q", "-f", conf_name, "-p", pid_name}, "", 5000);
    ASSERT_EQ(chdir(here), 0);
    ASSERT_EQ(r.status, 0) << r.err;

    bool started = wait_until([&] { return pid_in(pidfile) > 0 && process_alive(pid_in(pidfile)); }, 5000);
    for (int pid : processes_naming(conf_name))  // wherever it put its PID file, stop it
        if (!started)
            kill(pid, SIGTERM);
    unlink(("/" + pid_name).c_str());
    ASSERT_TRUE(started) << "no daemon holds " << pidfile;
    int first = pid_in(pidfile);
    ASSERT_TRUE(shows(s, "Hello velmora")) << s.dump().text;

    kill(first, SIGHUP);
    EXPECT_TRUE(wait_until([&] { return pid_in(pidfile) != first && process_alive(pid_in(pidfile)); }, 5000))
        << r.err;
    EXPECT_TRUE(shows(s, "Hello velmora"));
    EXPECT_TRUE(wait_until([&] { return !process_alive(first); }, 5000));

    for (int pid : processes_naming(conf_name))
        kill(pid, SIGTERM);
    EXPECT_TRUE(wait_until([&] { return processes_naming(conf_name).empty(); }, 5000));
    EXPECT_TRUE(wait_until([&] { return sim_read_file(pidfile).empty(); }, 5000));
}
