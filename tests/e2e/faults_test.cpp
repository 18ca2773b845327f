// Faults from outside while the daemon runs against velmora-sim: stop signals at
// random moments of start-up and of drawing, on 8-bit and 4-bit buses, and widgets
// whose sources hang, vanish or stall while the rest of the screen goes on.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_server.h"
#include "support/sim_session.h"

namespace {

std::string pad(const std::string &s, size_t n = 20)
{
    return s + std::string(n > s.size() ? n - s.size() : 0, ' ');
}

// Four rows rewritten completely every 10 ms: most moments of the main loop fall
// into a frame, on a 4-bit bus between the two halves of a byte now and then.
std::string marquee_layout(int bits)
{
    std::string w;
    for (int r = 1; r <= 4; r++)
        w += "Widget M" + std::to_string(r) + " {\n  class 'text'\n  expression 'row " + std::to_string(r) +
             " scrolls along the glass'\n  width 20\n  align 'M'\n  speed 10\n  update 10\n}\n";
    return "Display 'LCD'\nDisplay LCD {\n  Driver 'HD44780'\n  Port '@SOCKET@'\n  Size '20x4'\n  Bits " +
           std::to_string(bits) + "\n}\n" + w +
           "Layout L {\n  Row1.Col1 'M1'\n  Row2.Col1 'M2'\n  Row3.Col1 'M3'\n  Row4.Col1 'M4'\n}\nLayout 'L'\n";
}

std::string with_socket(std::string text, const std::string &socket)
{
    size_t at = text.find("@SOCKET@");
    text.replace(at, 8, socket);
    return text;
}

struct StopRun {
    int bits = 8;
    int sig = SIGTERM;
    int delay_ms = 0;
    // results
    bool started = false;
    int status = -2;
    SimDump last;
    std::string log;
};

void stop_once(StopRun *r)
{
    SimSession s;
    std::vector<std::string> opts = {"-s", "20x4"};
    if (r->bits == 4)
        opts.insert(opts.end(), {"--bits", "4"});
    if (!s.start_sim(opts))
        return;
    s.config(with_socket(marquee_layout(r->bits), s.socket()));
    s.start_daemon({"-F"});
    r->started = true;
    usleep((useconds_t)r->delay_ms * 1000);
    kill(s.daemon_pid(), r->sig);
    r->status = wait_process(s.daemon_pid(), 5000);
    r->last = s.wait_dump([](const SimDump &d) { return d.clients == 0; }, 3000);
    r->log = sim_read_file(s.log());
}

}  // namespace

// A stop signal is only recorded, whenever it comes: during the controller start,
// the greeting's pause, or a frame. The daemon finishes what it is sending, says
// goodbye on a display whose interface is still in step, and exits 0.
TEST(Faults, StopSignalsAtRandomMomentsEndWithTheFarewell)
{
    std::mt19937 rng(20261222);
    std::vector<StopRun> runs(100);
    const int sigs[] = {SIGTERM, SIGINT, SIGQUIT};
    for (size_t i = 0; i < runs.size(); i++) {
        StopRun &r = runs[i];
        r.bits = i % 2 ? 4 : 8;
        r.sig = sigs[i % 3];
        int phase = (int)(i % 10);
        if (phase < 3)
            r.delay_ms = (int)(rng() % 40);  // process start, controller reset and start
        else if (phase < 5)
            r.delay_ms = 40 + (int)(rng() % 2900);  // the greeting's pause
        else
            r.delay_ms = 3000 + (int)(rng() % 300);  // frames every 10 ms
    }
    const size_t parallel = 12;
    for (size_t at = 0; at < runs.size(); at += parallel) {
        std::vector<std::thread> wave;
        for (size_t i = at; i < runs.size() && i < at + parallel; i++)
            wave.emplace_back(stop_once, &runs[i]);
        for (std::thread &t : wave)
            t.join();
    }
    const std::vector<std::string> farewell = {pad("  ***  Ordane  ***"), pad("  ***  TVQ v9  ***"),
                                               pad("      goodbye!"), pad("")};
    for (const StopRun &r : runs) {
        SCOPED_TRACE(std::to_string(r.bits) + "-bit bus, " + strsignal(r.sig) + " after " +
                     std::to_string(r.delay_ms) + " ms");
        ASSERT_TRUE(r.started);
        EXPECT_EQ(r.status, 0) << r.log;
        EXPECT_EQ(r.last.rows, farewell) << r.last.text;
        EXPECT_NE(r.last.text.find(", 0 violation(s)\n"), std::string::npos) << r.last.text;
    }
}
