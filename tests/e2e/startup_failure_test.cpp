// A start-up that fails after a configuration value has started an exec worker
// stops the plugins on its way out: no command, worker or SysV object stays.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>

#include <string>

#include "support/ipc_check.h"
#include "support/run_process.h"
#include "support/sim_session.h"

TEST(StartupFailure, EveryExitPathStopsTheWorkers)
{
    struct Case {
        const char *what;
        std::string text;  // %CMD% is an exec() call that starts a worker
        std::string message;
    } cases[] = {
        {"no Layout", "Quiet %CMD%\n%DISPLAY%", "missing 'Layout' entry in %CONF%!"},
        {"driver fails", "Quiet %CMD%\nDisplay 'LCD'\nDisplay LCD {\n  Driver 'NoSuchDriver'\n}\n", ""},
        {"no Display", "Display %CMD%\n", "missing 'Display' entry in %CONF%!"},
        {"no Driver", "Display 'LCD'\nDisplay LCD {\n  Driver %CMD%\n}\n", "missing 'Display:LCD.Driver' entry in %CONF%!"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        SimSession s;
        ASSERT_TRUE(s.start_sim({}));
        std::string shell_pid = s.dir() + "/sh.pid";
        auto fill = [&](std::string t) {
            for (auto [from, to] :
                 {std::pair<std::string, std::string>{"%CMD%", "exec('echo $$ > " + shell_pid + "; exec sleep 30', 100)"},
                  {"%DISPLAY%", sim_display(s.socket(), "  Size '20x4'\n") + "Display 'LCD'\n"},
                  {"%CONF%", s.conf()}}) {
                size_t at;
                while ((at = t.find(from)) != std::string::npos)
                    t.replace(at, from.size(), to);
            }
            return t;
        };
        s.config(fill(c.text));
        pid_t pid = s.start_daemon({"-F"});  // no -q: Quiet is read
        EXPECT_EQ(wait_process(pid, 10000), 1) << sim_read_file(s.log());
        if (!c.message.empty()) {
            EXPECT_NE(sim_read_file(s.log()).find(fill(c.message)), std::string::npos) << sim_read_file(s.log());
        }

        // the worker's segment goes with the daemon, and so does its command if it got to run
        EXPECT_TRUE(ipc_segments_created_by(pid).empty());
        int sh = atoi(sim_read_file(shell_pid).c_str());
        if (sh > 0) {
            EXPECT_TRUE(process_gone(sh, 2000));
            if (!process_gone(sh, 0))
                kill(sh, SIGKILL);
        }
    }
}
