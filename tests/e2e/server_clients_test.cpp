// The protocol server against the real clients of Debian's lcdproc package
// (lcdproc, lcdexec, lcdvc), with velmora driving velmora-sim: what reaches the
// simulated glass while they run, the rotation with velmora's own layout, and
// the clean-up when they leave. The clients are test peers only.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <regex.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/sim_session.h"

namespace {

// The text and width here are tied to is_layout, which compares the first row exactly; change them
// together.
const char *Layout =
    "Widget Own {\n  class 'text'\n  expression 'velmora layout'\n  width 20\n  update 0\n}\n"
    "Layout L {\n  Row1.Col1 'Own'\n}\nLayout 'L'\n";

// Takes a full path and does not search PATH.
bool have(const char *path)
{
    return access(path, X_OK) == 0;
}

// A child that is stopped, whatever the test's outcome.
struct Child {
    // -1 means there is no child to stop. Tests set it back to -1 once they have stopped the
    // client, so the destructor does not signal a number the kernel may have given to another
    // process.
    pid_t pid = -1;
    ~Child()
    {
        if (pid > 0) stop_process(pid, 3000);
    }
};

// The 14 characters of the text plus six blanks fill the 20 columns, so leftovers of another
// screen in that row make it fail. A dump without rows is not the layout.
bool is_layout(const SimDump &d)
{
    return !d.rows.empty() && d.rows[0] == "velmora layout      ";
}

// An extended regular expression, searched anywhere in s unless the pattern anchors itself. A
// pattern that does not compile counts as no match.
bool matches(const std::string &s, const char *pattern)
{
    regex_t re;
    if (regcomp(&re, pattern, REG_EXTENDED | REG_NOSUB) != 0) return false;
    bool m = regexec(&re, s.c_str(), 0, nullptr, 0) == 0;
    regfree(&re);
    return m;
}

class ServerClients : public testing::Test {
protected:
    // Belongs to the fixture, so each test gets a new session. A Child local to the test body is
    // destroyed before it, which stops the client while the session still exists.
    SimSession s;
    int port = 0;
    // The simulator, and velmora with its layout and a server on a port the kernel picks.
    void start(const std::string &server = "  Duration 1\n")
    {
        // The simulator starts first so that its socket is there for the daemon. The server
        // argument is pasted into the Server block after the port, so it must be whole,
        // newline-ended lines.
        ASSERT_TRUE(s.start_sim({"-s", "20x4"}));
        s.config(sim_display(s.socket(), "  Size '20x4'\n") + Layout + "Server {\n  Port 0\n" + server + "}\n");
        s.start_daemon({"-F", "-v"});
        const std::string key = "server: listening on 127.0.0.1 port ";
        ASSERT_TRUE(wait_until([&] { return sim_read_file(s.log()).find(key) != std::string::npos; }, 10000))
            << sim_read_file(s.log());
        std::string log = sim_read_file(s.log());
        // atoi stops at the first character that is not a digit, so "port 40123" followed by a
        // newline gives 40123. Port 0 only asks the kernel to choose and cannot be the answer.
        port = atoi(log.c_str() + log.find(key) + key.size());
        ASSERT_GT(port, 0);
        // The layout must be on the glass before a client connects; otherwise a later check could
        // not tell a lost layout from one never drawn.
        ASSERT_TRUE(is_layout(s.wait_dump(is_layout, 10000)));
    }
    // Creates or overwrites a file in the session's directory and returns its path, ready for a
    // client's command line.
    std::string write_file(const std::string &name, const std::string &text)
    {
        std::string path = s.dir() + "/" + name;
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(write(fd, text.data(), text.size()), (ssize_t)text.size());
        close(fd);
        return path;
    }
    // After a client left: the layout comes back and nothing of the client shows for a while.
    void expect_cleaned_up()
    {
        EXPECT_TRUE(wait_until([&] { return is_layout(s.dump()); }, 3000)) << s.dump().text;
        bool other = false;
        // This wait looks for the bad case, so running into the timeout is the good outcome and a
        // passing test spends the full 2.5 seconds here. That is longer than the one or two second
        // turns configured in these tests, so a screen left behind would get its turn. The flag
        // stays set once another picture was seen.
        wait_until(
            [&] {
                other = other || !is_layout(s.dump());
                return other;
            },
            2500);
        EXPECT_FALSE(other) << s.dump().text;
    }
};

TEST_F(ServerClients, LcdprocsFiveScreensRotateWithTheLayoutShowingLiveValues)
{
    if (!have("/usr/bin/lcdproc")) GTEST_SKIP() << "/usr/bin/lcdproc missing: install Debian's lcdproc package (.ci/deps.sh)";
    // lcdproc fills a screen once it is listened to: two seconds a turn leave it time on a busy machine
    start("  Duration 2\n");
    Child client;
    // The empty file given with -c keeps lcdproc from reading the machine's own configuration.
    // With -f it stays in the foreground, so the pid is that of the client itself and can be
    // stopped.
    client.pid = spawn_process({"/usr/bin/lcdproc", "-f", "-c", write_file("lcdproc.conf", ""), "-s", "127.0.0.1", "-p",
                                std::to_string(port), "C", "M", "L", "U", "T"},
                               s.dir() + "/lcdproc.log");
    // seen holds the screens met so far, clock the different times read, and order the turns as
    // they came. last_t is kept for the failure message.
    std::set<std::string> seen, clock;
    std::string last_t;
    std::vector<std::string> order;
    wait_until(
        [&] {
            // One dump serves all the tests of a poll, so they judge the same picture. One with
            // the wrong number of rows is ignored until the next poll.
            SimDump d = s.dump();
            if (d.rows.size() != 4) return false;
            // Stays null for a picture that fits no screen, such as one not filled yet, which then
            // counts for nothing.
            const char *id = nullptr;
            if (is_layout(d))
                id = "layout";
            else if (d.rows[0].find("CPU") != std::string::npos && d.rows[1].rfind("Usr", 0) == 0)
                id = "C";
            else if (d.rows[0].find("MEM") != std::string::npos && d.rows[0].find("SWAP") != std::string::npos)
                id = "M";
            else if (d.rows[0].find("LOAD") != std::string::npos)
                id = "L";
            else if (d.rows[0].find("SYSTEM UPTIME") != std::string::npos)
                id = "U";
            else if (d.rows[1].rfind("Up ", 0) == 0) {
                id = "T";
                // its clock's colons blink
                if (matches(d.rows[3], "^ *[0-9]{1,2}[: ][0-9]{2}[: ][0-9]{2} ")) {
                    // Only the digits are kept: "12:34:56" and "12 34 56" both give 123456, so a
                    // blinking colon does not pass for a running clock.
                    std::string digits;
                    for (char ch : d.rows[3].substr(0, 9))
                        if (ch >= '0' && ch <= '9') digits += ch;
                    clock.insert(digits);
                }
                last_t = d.text;
            }
            if (id != nullptr) {
                seen.insert(id);
                // Polls that see the same screen again add nothing: layout, layout, C, C becomes
                // layout, C.
                if (order.empty() || order.back() != id) order.push_back(id);
            }
            // Three turns of the layout enclose two complete rounds, which the check of the cycles
            // needs. At two seconds a turn, six screens take 12 seconds a round, so 60 seconds
            // leave room for a slow machine.
            return seen.size() == 6 && clock.size() >= 2 && std::count(order.begin(), order.end(), "layout") >= 3;
        },
        60000);
    std::string trace;
    for (const std::string &o : order) trace += o + " ";
    EXPECT_EQ(seen, (std::set<std::string>{"layout", "C", "M", "L", "U", "T"})) << trace << "\n"
                                                                                << s.dump().text;
    // the time screen's clock runs while it is shown in turn
    EXPECT_GE(clock.size(), 2u) << trace << "\n"
                                << last_t;
    // the layout is one screen of the rotation: between two of its turns the client's take theirs
    std::vector<std::set<std::string>> cycles;
    // Each turn of the layout opens a new set and the screens after it go in; those before the
    // first layout are dropped. C, layout, C, M, layout, U, layout gives {C, M}, {U} and {}.
    for (const std::string &o : order) {
        if (o == "layout")
            cycles.emplace_back();
        else if (!cycles.empty())
            cycles.back().insert(o);
    }
    ASSERT_GE(cycles.size(), 3u) << trace;
    // The last set is left out because its round may be unfinished. Three of the five screens are
    // enough, so a turn that the polling missed does not fail the test.
    for (size_t i = 0; i + 1 < cycles.size(); i++) EXPECT_GE(cycles[i].size(), 3u) << trace;

    // Any exit status will do; only a client that did not end in time fails.
    EXPECT_NE(stop_process(client.pid, 3000), -1);
    client.pid = -1;
    expect_cleaned_up();
    EXPECT_TRUE(wait_until([&] { return sim_read_file(s.log()).find("(LCDproc ") != std::string::npos; }, 2000));
}

TEST_F(ServerClients, LcdexecSetsUpItsMenuWithoutAnError)
{
    if (!have("/usr/bin/lcdexec")) GTEST_SKIP() << "/usr/bin/lcdexec missing: install Debian's lcdproc package (.ci/deps.sh)";
    start();
    // The test reads the server's answers from the client's own log, so the report level and the
    // output away from syslog matter here, not just the menu entries.
    std::string conf = write_file("lcdexec.conf", "[lcdexec]\nAddress=127.0.0.1\nPort=" + std::to_string(port) +
                                                      "\nForeground=yes\nReportLevel=5\nReportToSyslog=false\n"
                                                      "DisplayName=lcdexec\n\n"
                                                      "[MainMenu]\nEntry=SayA\nEntry=Args\n\n"
                                                      "[SayA]\nDisplayName=\"Say A\"\nExec=\"echo A\"\nFeedback=yes\n\n"
                                                      "[Args]\nDisplayName=\"With args\"\nExec=\"echo\"\nParameter=Slider\n\n"
                                                      "[Slider]\nType=slider\nDisplayName=\"Slider\"\nValue=5\n"
                                                      "MinValue=0\nMaxValue=10\n");
    Child client;
    std::string log = s.dir() + "/lcdexec.log";
    client.pid = spawn_process({"/usr/bin/lcdexec", "-f", "-c", conf}, log);
    auto successes = [&] {
        std::string text = sim_read_file(log);
        size_t n = 0;
        // The step of one past each match keeps the search from finding the same answer again. The
        // whole log is counted afresh on every call.
        for (size_t at = 0; (at = text.find("Server said: \"success\"", at)) != std::string::npos; at++) n++;
        return n;
    };
    // its menu: the client name, two entries, a submenu with a slider and its options
    EXPECT_TRUE(wait_until([&] { return successes() >= 6; }, 5000)) << sim_read_file(log);
    // The condition is never true, so this is a plain pause of four seconds.
    wait_until([] { return false; }, 4000);  // its keep-alive lines in between
    EXPECT_TRUE(process_alive(client.pid)) << sim_read_file(log);
    // "huh?" is how the protocol answers a command it rejects. The whole log is searched, so both
    // the set-up and the pause are covered.
    EXPECT_EQ(sim_read_file(log).find("huh?"), std::string::npos) << sim_read_file(log);
    // A menu that was only registered must not take the display from the layout.
    EXPECT_TRUE(is_layout(s.dump()));
    EXPECT_NE(stop_process(client.pid, 3000), -1);
    client.pid = -1;
    EXPECT_TRUE(wait_until([&] { return sim_read_file(s.log()).find("(lcdexec") != std::string::npos; }, 2000))
        << sim_read_file(s.log());
}

TEST_F(ServerClients, LcdvcShowsItsConsoleScreenAndGoesWhenItLeaves)
{
    if (!have("/usr/bin/lcdvc")) GTEST_SKIP() << "/usr/bin/lcdvc missing: install Debian's lcdproc package (.ci/deps.sh)";
    if (access("/dev/vcs1", R_OK) != 0 || access("/dev/vcsa1", R_OK) != 0)
        GTEST_SKIP() << "lcdvc cannot run here: /dev/vcs1 and /dev/vcsa1 must be readable (root, a virtual console)";
    start("  Duration 1\n  Priority 'background'\n");
    std::string conf = write_file("lcdvc.conf", "[lcdvc]\nAddress=127.0.0.1\nPort=" + std::to_string(port) +
                                                    "\nForeground=yes\nReportLevel=5\nReportToSyslog=false\n"
                                                    "VCSDevice=/dev/vcs1\nVCSADevice=/dev/vcsa1\n");
    Child client;
    std::string log = s.dir() + "/lcdvc.log";
    client.pid = spawn_process({"/usr/bin/lcdvc", "-f", "-c", conf}, log);
    // the layout is background: the console screen (info) takes the display and holds it
    EXPECT_TRUE(wait_until([&] { return sim_read_file(log).find("Server said: \"listen console\"") != std::string::npos; },
                           5000))
        << sim_read_file(log);
    // The row count is needed because is_layout is also false for an empty dump, which would end
    // the wait at once.
    SimDump d = s.wait_dump([](const SimDump &d) { return !is_layout(d) && d.rows.size() == 4; }, 3000);
    EXPECT_FALSE(is_layout(d)) << d.text;
    // Two seconds are twice the layout's turn: if the two screens were rotating, the layout would
    // have had time to come back.
    wait_until([] { return false; }, 2000);
    EXPECT_FALSE(is_layout(s.dump())) << s.dump().text;
    EXPECT_EQ(sim_read_file(log).find("huh?"), std::string::npos) << sim_read_file(log);
    EXPECT_NE(stop_process(client.pid, 3000), -1);
    client.pid = -1;
    expect_cleaned_up();
}

// The example configuration as shipped: its layout and a scripted client's screen in turn.
TEST(ServerExample, TheLayoutAndAClientScreenTakeTurns)
{
    SimSession s;
    ASSERT_TRUE(s.start_sim({"-s", "20x4"}));
    std::ifstream in(std::string(VELMORA_SOURCE_DIR) + "/examples/server.conf");
    std::stringstream text;
    text << in.rdbuf();
    std::string conf = text.str();
    // The placeholder is eight characters long and must be present in the example: replace throws
    // when find returns npos.
    conf.replace(conf.find("@SOCKET@"), 8, s.socket());
    s.config(conf);
    // the port the kernel picks, so that nothing else on the machine is in the way
    s.start_daemon({"-F", "-v", "-c", "Server.Port=0"});
    const std::string key = "server: listening on 127.0.0.1 port ";
    ASSERT_TRUE(wait_until([&] { return sim_read_file(s.log()).find(key) != std::string::npos; }, 10000));
    std::string log = sim_read_file(s.log());
    int port = atoi(log.c_str() + log.find(key) + key.size());

    int fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(fd, (struct sockaddr *)&a, sizeof(a)), 0);
    std::string setup = "hello\nclient_set -name script\nscreen_add s\nscreen_set s -heartbeat off\n"
                        "widget_add s t title\nwidget_set s t {Client}\nwidget_add s l string\n"
                        "widget_set s l 1 3 {from a script}\n";
    ASSERT_EQ(write(fd, setup.data(), setup.size()), (ssize_t)setup.size());
    bool layout = false, client = false;
    int turns = 0;
    std::string last;
    wait_until(
        [&] {
            SimDump d = s.dump();
            if (d.rows.size() != 4) return false;
            // The client is known by its full third row, 13 characters and seven blanks, and the
            // layout by the start of its second. A picture that is neither is skipped.
            std::string now = d.rows[2] == "from a script       " ? "client" : d.rows[1].rfind("Load ", 0) == 0 ? "layout"
                                                                                                                : "";
            if (now.empty()) return false;
            // The first screen counts as a turn because last starts empty. Client, layout, client
            // makes three, so reaching three proves that one of them came back after the other.
            if (now != last) turns++;
            last = now;
            (now == "client" ? client : layout) = true;
            return turns >= 3;
        },
        20000);
    EXPECT_TRUE(layout && client) << s.dump().text;
    EXPECT_GE(turns, 3);
    // The script sends no farewell: closing the connection is what makes the server drop its
    // screen.
    close(fd);
    EXPECT_TRUE(wait_until([&] { return s.dump().rows.size() == 4 && s.dump().rows[1].rfind("Load ", 0) == 0; }, 8000))
        << s.dump().text;
}

}  // namespace
