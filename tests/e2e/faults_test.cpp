// Faults from outside while the daemon runs against velmora-sim: stop signals at
// random moments of start-up and of drawing, on 8-bit and 4-bit buses, and widgets
// whose sources hang, vanish or stall while the rest of the screen goes on.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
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
    // the moments count from the opening of the port, which the controller start follows
    auto connected = [&] { return s.dump().clients == 1; };
    for (int i = 0; i < 10000 && !connected(); i++)
        usleep(500);
    r->started = connected();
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
            r.delay_ms = (int)(rng() % 15);  // the controller reset and start
        else if (phase < 5)
            r.delay_ms = 15 + (int)(rng() % 2900);  // the greeting's pause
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

namespace {

// Processes whose command line holds every one of these words.
int processes_with(const std::vector<std::string> &words)
{
    int n = 0;
    DIR *d = opendir("/proc");
    if (!d)
        return -1;
    while (struct dirent *e = readdir(d)) {
        int pid = atoi(e->d_name);
        if (pid <= 0)
            continue;
        std::string cmd = sim_read_file("/proc/" + std::string(e->d_name) + "/cmdline");
        bool all = !cmd.empty();
        for (const std::string &w : words)
            all = all && cmd.find(w) != std::string::npos;
        n += all && process_alive(pid);
    }
    closedir(d);
    return n;
}

void write_text(const std::string &path, const std::string &text)
{
    FILE *f = fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs(text.c_str(), f);
    fclose(f);
}

}  // namespace

// A command that never ends, a file that is cut short and then vanishes, and a POP3
// server that never answers: each of those widgets shows its neutral value, the
// file's faults are logged, and the uptime beside them keeps counting.
TEST(Faults, HangingVanishingAndSilentSourcesLeaveTheOtherWidgetsUpdating)
{
    FakeServer pop3;
    for (int i = 0; i < 20; i++)
        pop3.accept().stall(400).close();
    pop3.start();

    SimSession s;
    ASSERT_TRUE(s.start_sim({"-s", "20x4"}));
    std::string lines = s.dir() + "/lines";
    write_text(lines, "first\nsecond\n");
    s.config(sim_display(s.socket(), "  Size '20x4'\n") +
             "Plugin POP3 {\n  server1 '127.0.0.1'\n  user1 'u'\n  password1 'p'\n  port1 " +
             std::to_string(pop3.port()) + "\n  ConnectTimeout 200\n  ReplyTimeout 200\n}\n"
                                           "Widget Up {\n  class 'text'\n  expression uptime()\n  precision 1\n  width 10\n  update 100\n}\n"
                                           "Widget Cmd {\n  class 'text'\n  prefix '['\n  expression exec('sleep 987', 100)\n  postfix ']'\n"
                                           "  width 10\n  update 100\n}\n"
                                           "Widget Line {\n  class 'text'\n  expression file::readline('" +
             lines + "', 2)\n  width 20\n  update 100\n}\n"
                     "Widget Mail {\n  class 'text'\n  prefix 'mail '\n  expression POP3check(1)\n  width 10\n  update 500\n}\n"
                     "Layout L {\n  Row1.Col1 'Up'\n  Row1.Col11 'Cmd'\n  Row2.Col1 'Line'\n  Row3.Col1 'Mail'\n}\nLayout 'L'\n");
    s.start_daemon({"-F", "-q"});

    SimDump d = s.wait_dump([](const SimDump &d) { return d.rows.size() == 4 && d.rows[1] == pad("second"); });
    ASSERT_EQ(d.rows.size(), 4u) << d.text << sim_read_file(s.log());
    EXPECT_EQ(d.rows[0].substr(10), "[        ]") << d.text;
    d = s.wait_dump([](const SimDump &d) { return d.rows[2] == pad("mail -1"); });
    EXPECT_EQ(d.rows[2], pad("mail -1")) << d.text << sim_read_file(s.log());

    std::vector<std::string> uptimes;
    auto count_uptime = [&](const SimDump &d) {
        std::string up = d.rows.empty() ? "" : d.rows[0].substr(0, 10);
        if (uptimes.empty() || uptimes.back() != up)
            uptimes.push_back(up);
    };

    write_text(lines, "first\n");
    d = s.wait_dump([&](const SimDump &d) { count_uptime(d); return d.rows[1] == pad(""); });
    EXPECT_EQ(d.rows[1], pad("")) << d.text;
    unlink(lines.c_str());
    std::string gone = "readline couldn't open file '" + lines + "'";
    EXPECT_TRUE(wait_until([&] { count_uptime(s.dump()); return sim_read_file(s.log()).find(gone) != std::string::npos; },
                           3000));
    uptimes.clear();
    wait_until([&] { count_uptime(s.dump()); return false; }, 2000);
    std::string log = sim_read_file(s.log());
    EXPECT_NE(log.find("readline requested line 2 but file only had 1 lines\n"), std::string::npos) << log;
    EXPECT_NE(log.find(gone + "\n"), std::string::npos) << log;
    // new values every 100 ms but while POP3 blocks the loop (200 ms of every 500)
    EXPECT_GE(uptimes.size(), 5u);
    EXPECT_GE(pop3.connections(), 2);

    kill(s.daemon_pid(), SIGTERM);
    EXPECT_EQ(wait_process(s.daemon_pid(), 3000), 0) << sim_read_file(s.log());
    // the command that never ended went with its worker
    EXPECT_TRUE(wait_until([] { return processes_with({"sleep", "987"}) == 0; }, 2000));
}

// A departure service that closes in the middle of its page and a POP3 server whose
// greeting is a megabyte long: the rows before the cut are shown, the mailbox reads
// -1, and the uptime beside them keeps counting.
TEST(Faults, PageCutMidwayAndMegabyteReplyLineLeaveTheOtherWidgetsUpdating)
{
    std::string form = sim_read_file(VELMORA_FIXTURES "/kvv/form.http");
    std::string page = sim_read_file(VELMORA_FIXTURES "/kvv/departures.http");
    ASSERT_FALSE(form.empty());
    size_t cut = page.find("<tr><td class=\"lineNum\">S1");
    ASSERT_NE(cut, std::string::npos);
    page.resize(cut + 30);  // inside the second row's first cell
    FakeServer kvv;
    for (int i = 0; i < 3; i++)
        kvv.accept().read_request().send(form).close().accept().read_request().send(page).close();
    kvv.start();
    FakeServer pop3;
    for (int i = 0; i < 10; i++)
        pop3.accept().send(std::string(1 << 20, 'x') + "\r\n").stall(100).close();
    pop3.start();

    SimSession s;
    ASSERT_TRUE(s.start_sim({"-s", "20x4"}));
    s.config(sim_display(s.socket(), "  Size '20x4'\n") +
             "Plugin KVV {\n  Host '127.0.0.1'\n  Port " + std::to_string(kvv.port()) +
             "\n  StationID '89'\n  Refresh 1\n  Abbreviate 0\n}\n"
             "Plugin POP3 {\n  server1 '127.0.0.1'\n  user1 'u'\n  password1 'p'\n  port1 " +
             std::to_string(pop3.port()) + "\n  ConnectTimeout 200\n  ReplyTimeout 200\n}\n"
                                           "Widget Up {\n  class 'text'\n  expression uptime()\n  precision 1\n  width 10\n  update 100\n}\n"
                                           "Widget Dep {\n  class 'text'\n  expression kvv::line(0) . ' ' . kvv::station(0) . ' ' . kvv::line(1)"
                                           " . '|'\n  width 20\n  update 100\n}\n"
                                           "Widget Mail {\n  class 'text'\n  prefix 'mail '\n  expression POP3check(1)\n  width 10\n  update 300\n}\n"
                                           "Layout L {\n  Row1.Col1 'Up'\n  Row2.Col1 'Dep'\n  Row3.Col1 'Mail'\n}\nLayout 'L'\n");
    s.start_daemon({"-F", "-q"});

    SimDump d = s.wait_dump([](const SimDump &d) { return d.rows.size() == 4 && d.rows[2] == pad("mail -1"); }, 5000);
    ASSERT_EQ(d.rows.size(), 4u) << sim_read_file(s.log());
    EXPECT_EQ(d.rows[2], pad("mail -1")) << d.text << sim_read_file(s.log());
    d = s.wait_dump([](const SimDump &d) { return d.rows[1].find("bahnhof") != std::string::npos; }, 5000);
    d = s.wait_dump(
        [](const SimDump &d) {
            size_t bar = d.rows[1].find('|');
            return bar != std::string::npos && bar > 12;  // the whole run, not a row caught mid-write
        },
        1000);
    // the row before the cut; the cut row has its line number and nothing else
    EXPECT_EQ(d.rows[1], pad("5 Hauptbahnhof S1|")) << d.text << sim_read_file(s.log());

    std::vector<std::string> uptimes;
    wait_until(
        [&] {
            std::string up = s.dump().rows.empty() ? "" : s.dump().rows[0].substr(0, 10);
            if (uptimes.empty() || uptimes.back() != up)
                uptimes.push_back(up);
            return false;
        },
        2000);
    EXPECT_GE(uptimes.size(), 5u);
    EXPECT_GE(pop3.connections(), 2);

    kill(s.daemon_pid(), SIGTERM);
    EXPECT_EQ(wait_process(s.daemon_pid(), 3000), 0) << sim_read_file(s.log());
}
