// A daemon killed with SIGKILL: its workers go with it, remove their shared memory
// segments and locks, and end the commands they run with every child of those commands.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <time.h>

#include <set>
#include <string>
#include <vector>

#include "support/fake_server.h"
#include "support/ipc_check.h"
#include "support/sim_session.h"

namespace {

long now_ms()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

TEST(Leftovers, SigkilledDaemonLeavesNoSegmentLockWorkerOrCommand)
{
    std::set<int> sems_before = ipc_semaphore_sets();
    FakeServer refused(false);  // the transit worker keeps trying a port that refuses
    SimSession s;
    ASSERT_TRUE(s.start_sim({"-s", "20x4"}));
    std::string widgets, layout;
    for (int i = 1; i <= 4; i++) {
        std::string n = std::to_string(i);
        // a shell with a child in the background and one in the foreground, neither ending
        widgets += "Widget Cmd" + n + " {\n  class 'text'\n  expression exec('sleep 96" + n + " & sleep 97" + n +
                   "; echo x', 100)\n  width 5\n  update 100\n}\n";
        layout += "  Row1.Col" + std::to_string(i * 5 - 4) + " 'Cmd" + n + "'\n";
    }
    s.config(sim_display(s.socket(), "  Size '20x4'\n") + "Plugin KVV {\n  Host '127.0.0.1'\n  Port " +
             std::to_string(refused.port()) + "\n  Refresh 0\n}\n" + widgets +
             "Widget Bus {\n  class 'text'\n  prefix 'bus '\n  expression kvv::time(0)\n  width 10\n  update 100\n}\n"
             "Layout L {\n" +
             layout + "  Row2.Col1 'Bus'\n}\nLayout 'L'\n");
    int daemon = s.start_daemon({"-F", "-q"});
    ASSERT_GT(daemon, 0);
    SimDump d = s.wait_dump([](const SimDump &d) { return d.rows.size() == 4 && d.rows[1].rfind("bus -1", 0) == 0; });
    ASSERT_EQ(d.rows.size(), 4u) << sim_read_file(s.log());

    // five workers, each leading a group; the command groups hold the worker, sh and two sleeps
    std::vector<int> workers;
    std::vector<int> ours;
    bool running = wait_until(
        [&] {
            workers = children_of(daemon);
            int full = 0;
            for (int w : workers)
                full += processes_in_group(w).size() == 4;
            ours.clear();
            for (int id : ipc_semaphore_sets()) {
                int last = ipc_semaphore_last_pid(id);
                bool mine = last == daemon;
                for (int w : workers)
                    mine = mine || last == w;
                if (!sems_before.count(id) && mine)
                    ours.push_back(id);
            }
            return workers.size() == 5 && full == 4 && ours.size() == 5 &&
                   ipc_segments_created_by(daemon).size() == 5;
        },
        5000);
    ASSERT_TRUE(running) << workers.size() << " workers, " << ours.size() << " locks, "
                         << ipc_segments_created_by(daemon).size() << " segments\n"
                         << sim_read_file(s.log());

    kill(daemon, SIGKILL);
    long t0 = now_ms();
    EXPECT_EQ(wait_process(daemon, 2000), 128 + SIGKILL);
    auto all_gone = [&] {
        for (int w : workers)
            if (!processes_in_group(w).empty())
                return false;
        for (int id : ours)
            if (ipc_semaphore_exists(id))
                return false;
        return ipc_segments_created_by(daemon).empty();
    };
    EXPECT_TRUE(wait_until(all_gone, 2000));
    long took = now_ms() - t0;
    for (int w : workers)
        EXPECT_TRUE(processes_in_group(w).empty()) << "group " << w;
    for (int id : ours)
        EXPECT_FALSE(ipc_semaphore_exists(id)) << "lock " << id;
    EXPECT_TRUE(ipc_segments_created_by(daemon).empty());
    RecordProperty("cleanup_ms", (int)took);
    printf("everything of the killed daemon gone after %ld ms\n", took);
}

}  // namespace
