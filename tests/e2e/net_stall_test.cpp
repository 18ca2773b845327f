// How long a slow, silent or unreachable POP3, imond or telmond peer holds the whole
// display: the daemon runs against velmora-sim with a clock that changes every 100 ms
// beside the network widget, and the longest gap between two changes of the clock on
// the glass must stay below the check's deadline (the default, 3 s) and a margin.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_server.h"
#include "support/private_net.h"
#include "support/run_process.h"
#include "support/sim_session.h"

namespace {

const long deadline_ms = 3000;  // the default Timeout
const long margin_ms = 600;
const int watch_ms = 10000;
const int slow_ms = 2900;  // each line just inside the old per-line time-out of 3 s

long long now_ms()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

enum Peer { SILENT,
            SLOW,
            BLACK_HOLED,
            SILENT_RESOLVER };
const char *const peer_names[] = {"silent", "slow", "black-holed", "silent name server"};

struct Case {
    Case(const char *p, Peer k)
        : plugin(p), peer(k) {}
    const char *plugin;
    Peer peer;
    // results
    long stall = -1;  // longest gap between two clock changes, ms
    int changes = 0;
    long stop = -1;  // SIGTERM to exit, ms
    std::string error;
};

// A peer that never lets a check finish in time, as many times as the watch needs.
void script(FakeServer &s, const std::string &plugin, Peer peer)
{
    for (int i = 0; i < 8; i++) {
        if (peer == SILENT) {
            s.accept().stall(watch_ms);
        } else if (plugin == "POP3") {
            s.accept().stall(slow_ms).send("+OK ready\r\n");
            for (int line = 0; line < 4; line++)
                s.expect_line().stall(slow_ms).send("+OK 3 99\r\n");
        } else {
            // imond: the login and each query answered just in time, on one connection
            s.accept();
            for (int line = 0; line < 16; line++)
                s.expect_line().stall(slow_ms).send("OK 5 days\r\n");
            return;
        }
    }
}

std::string section(const std::string &plugin, const std::string &host, int port)
{
    std::string p = std::to_string(port);
    if (plugin == "POP3")
        return "Plugin POP3 {\n  server1 '" + host + "'\n  port1 " + p + "\n  user1 'u'\n  password1 'p'\n}\n";
    if (plugin == "Imon")
        return "Plugin Imon {\n  Host '" + host + "'\n  Port " + p + "\n  Pass 'p'\n}\n";
    return "Plugin Telmon {\n  Host '" + host + "'\n  Port " + p + "\n}\n";
}

std::string expression(const std::string &plugin)
{
    return plugin == "POP3" ? "POP3check(1)" : plugin == "Imon" ? "imon('uptime')"
                                                                : "imon::telmon('date')";
}

void run_case(Case *c, bool private_net)
{
    FakeServer server;
    BlackHole hole;
    int port = server.port();
    std::string host = "127.0.0.1";
    if (c->peer == BLACK_HOLED)
        port = hole.port();
    if (c->peer == SILENT_RESOLVER)
        host = "mail.silent.test";
    script(server, c->plugin, c->peer);
    server.start();

    SimSession s;
    if (!s.start_sim({"-s", "20x2"})) {
        c->error = "no simulator";
        return;
    }
    s.config(sim_display(s.socket(), "  Size '20x2'\n") + section(c->plugin, host, port) +
             "Widget Clock {\n  class 'text'\n  expression uptime()\n  precision 1\n  width 10\n  update 100\n}\n"
             "Widget Net {\n  class 'text'\n  expression " +
             expression(c->plugin) +
             "\n  width 20\n  update 100\n}\n"
             "Layout L {\n  Row1.Col1 'Clock'\n  Row2.Col1 'Net'\n}\nLayout 'L'\n");
    pid_t daemon;
    if (c->peer == SILENT_RESOLVER && private_net) {
        daemon = fork();
        if (daemon == 0) {
            int out = open(s.log().c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            dup2(out, 1);
            dup2(out, 2);
            if (!private_net_enter("nameserver 127.0.0.1\n"))
                _exit(125);
            exec_argv({VELMORA_BIN, "-f", s.conf(), "-F", "-q"});
        }
    } else {
        daemon = s.start_daemon({"-F", "-q"});
    }

    // the clock's first value on the glass starts the watch
    std::string last;
    wait_until([&] {
        SimDump d = s.dump();
        last = d.rows.empty() ? "" : d.rows[0];
        return last.find_first_not_of(' ') != std::string::npos;
    },
               5000);
    long long t_last = now_ms(), end = t_last + watch_ms;
    while (now_ms() < end) {
        SimDump d = s.dump();
        std::string row = d.rows.empty() ? "" : d.rows[0];
        long long t = now_ms();
        if (row != last && !row.empty()) {
            c->stall = std::max(c->stall, (long)(t - t_last));
            c->changes++;
            last = row;
            t_last = t;
        }
        struct timespec ts = {0, 5 * 1000000L};
        nanosleep(&ts, nullptr);
    }
    c->stall = std::max(c->stall, (long)(now_ms() - t_last));
    // a stop signal in the middle of a check still ends the daemon at once
    long long t0 = now_ms();
    kill(daemon, SIGTERM);
    if (wait_process(daemon, 3000) != 0)
        c->error = "the daemon did not stop: " + sim_read_file(s.log());
    c->stop = (long)(now_ms() - t0);
}

TEST(NetStall, AnySlowSilentOrUnreachablePeerHoldsTheClockAtMostOneDeadline)
{
    bool private_net = private_net_unavailable().empty();
    std::vector<Case> cases = {
        {"POP3", SILENT},
        {"POP3", SLOW},
        {"POP3", BLACK_HOLED},
        {"POP3", SILENT_RESOLVER},
        {"Imon", SILENT},
        {"Imon", SLOW},
        {"Imon", BLACK_HOLED},
        {"Imon", SILENT_RESOLVER},
        {"Telmon", SILENT},
        {"Telmon", BLACK_HOLED},
    };
    std::vector<std::thread> runs;
    for (auto &c : cases) {
        if (c.peer == SILENT_RESOLVER && !private_net)
            continue;
        runs.emplace_back(run_case, &c, private_net);
    }
    for (auto &t : runs)
        t.join();
    if (!private_net)
        printf("no silent name server: %s\n", private_net_unavailable().c_str());
    for (const auto &c : cases) {
        if (c.stall < 0 && c.error.empty())
            continue;
        printf("%-6s %-18s longest clock stall %5ld ms (deadline %ld ms), %d clock changes in %d ms, "
               "SIGTERM to exit %ld ms\n",
               c.plugin, peer_names[c.peer], c.stall, deadline_ms, c.changes, watch_ms, c.stop);
        EXPECT_TRUE(c.error.empty()) << c.plugin << " " << peer_names[c.peer] << ": " << c.error;
        EXPECT_LT(c.stop, 1000) << c.plugin << " " << peer_names[c.peer];
        EXPECT_LT(c.stall, deadline_ms + margin_ms) << c.plugin << " " << peer_names[c.peer];
        // the peer did hold the loop: the measurement saw the deadline run out (imond and
        // telmond are given up after a failed connection, perhaps before the clock showed)
        if (c.peer != BLACK_HOLED || std::string(c.plugin) == "POP3") {
            EXPECT_GT(c.stall, deadline_ms - 500) << c.plugin << " " << peer_names[c.peer];
        }
    }
}

}  // namespace
