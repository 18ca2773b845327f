// The protocol server in process, against scripted clients on loopback: the main
// loop's work (timers and descriptors) is pumped by the test between client steps.
#include "server/server.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/cfg.h"
#include "core/poller.h"
#include "core/timer.h"
#include "drivers/drv.h"
#include "drivers/drv_generic_text.h"
#include "expr/evaluator.h"
#include "server/screen.h"
#include "support/config_file.h"
#include "support/fake_text_driver.h"
#include "support/messages.h"
#include "widgets/layout.h"
#include "widgets/widget.h"
#include "widgets/widget_keypad.h"

namespace {

// Runs what the main loop runs for up to ms, or until cond holds.
bool pump(int ms, const std::function<bool()> &cond = nullptr)
{
    // The deadline is real time. Without a cond the loop runs for the full ms, which tests use to
    // show that nothing more arrives.
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (cond && cond()) return true;
        struct timespec d;
        // A failing timer run ends the pump as false, so a caller that waits for something sees
        // the failure.
        if (timer_process(&d) < 0) return false;
        // The wait is capped at 5 ms so that cond and the deadline are looked at often. With the
        // next frame 125 ms away, an uncapped wait could sleep through a short pump.
        if (d.tv_sec > 0 || d.tv_nsec > 5000000) d = {0, 5000000};
        poller_wait(&d);
    }
    // One last look after the deadline: what the final wait brought in still counts.
    return cond ? cond() : true;
}

// A scripted client: blocking writes, reads only what the test asks for.
struct Peer {
    // Set to -1 once closed, so that the destructor can follow an explicit close_now without
    // closing a number that has since been reused.
    int fd = -1;
    std::string got;
    explicit Peer(int port)
    {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        struct sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons((uint16_t)port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The kernel completes the connection from the listen queue, so this returns although the
        // server, which runs in this same thread, has not accepted yet.
        EXPECT_EQ(connect(fd, (struct sockaddr *)&a, sizeof(a)), 0);
    }
    ~Peer() { close_now(); }
    void close_now()
    {
        if (fd >= 0) close(fd);
        fd = -1;
    }
    void send_text(const std::string &s)
    {
        size_t off = 0;
        while (off < s.size()) {
            // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE
            // that would end the test program. The call blocks on a full buffer, and the server
            // cannot drain it meanwhile, so use this only for text that fits the socket buffers.
            ssize_t n = ::send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
            // The rest is dropped without a report; the test notices through the replies that fail
            // to come.
            if (n <= 0) return;
            off += (size_t)n;
        }
    }
    // Takes what has arrived; false once the server closed the connection.
    bool take()
    {
        char buf[65536];
        for (;;) {
            // Must not block: the server only gets to run when the test pumps, so waiting here for
            // more data would wait forever.
            ssize_t n = recv(fd, buf, sizeof(buf), MSG_DONTWAIT);
            if (n > 0) {
                got.append(buf, (size_t)n);
                continue;
            }
            // Zero bytes mean the server closed in an orderly way. EAGAIN or EWOULDBLOCK only mean
            // that nothing more is there for now, so the connection still counts as open.
            return !(n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK));
        }
    }
    std::vector<std::string> lines() const
    {
        std::vector<std::string> out;
        size_t start = 0, nl;
        // Only text up to a newline makes a line; an unfinished tail stays in got and is completed
        // by a later take.
        while ((nl = got.find('\n', start)) != std::string::npos) {
            out.push_back(got.substr(start, nl - start));
            start = nl + 1;
        }
        return out;
    }
    // Pumps until n complete lines are in.
    std::vector<std::string> wait_lines(size_t n, int ms = 3000)
    {
        pump(ms, [&] {
            take();
            return lines().size() >= n;
        });
        // After a timeout there may be fewer than n lines, and there may be more if several came
        // at once. Nothing is removed from got, so a test clears it before it counts afresh.
        return lines();
    }
    // Replies only: listen, ignore, key and menuevent lines left out.
    std::vector<std::string> replies() const
    {
        std::vector<std::string> out;
        // These lines come when the display, a key or a menu changes, so they can fall between any
        // two replies. Left in, they would make counts and positions depend on timing.
        for (const std::string &l : lines())
            if (l.rfind("listen ", 0) != 0 && l.rfind("ignore ", 0) != 0 && l.rfind("key ", 0) != 0 &&
                l.rfind("menuevent ", 0) != 0)
                out.push_back(l);
        return out;
    }
    bool has(const std::string &line) const
    {
        for (const std::string &l : lines())
            if (l == line) return true;
        return false;
    }
};

// The full reply to hello. Its 20 by 4 is the size that start() gives the fake display, so the two
// must change together.
const char *Connect = "connect LCDproc 0.5.9 protocol 0.3 lcd wid 20 hgt 4 cellwid 5 cellhgt 8";

// Runs a server on a fake display of 4 rows and 20 columns. The tests call start() themselves,
// since some add configuration and one calls server_start directly to check its result. TearDown
// copes with both cases.
class Server : public testing::Test {
protected:
    std::unique_ptr<ConfigFile> conf;
    // The extra text lands inside the Server section, just before its closing brace. Text that
    // itself begins with a brace ends that section early and may add others, the last of which
    // must be left open for the brace appended here. A failed ASSERT leaves only this helper, not
    // the test that called it.
    void start(const std::string &extra = "")
    {
        ASSERT_EQ(fake_text_install(4, 20), 0);
        // Port 0 lets the system pick a free port, which server_port() then reports. Duration 1
        // gives the layout a turn of one second.
        conf.reset(new ConfigFile("Server {\n  Port 0\n  Duration 1\n" + extra + "}\n"));
        ASSERT_EQ(conf->status(), 0);
        ASSERT_EQ(drv_generic_text_bar_init(0), 0);
        // An empty bar cell is drawn as a space and a full one as character 255.
        drv_generic_text_bar_add_segment(0, 0, (DIRECTION)255, 32);
        drv_generic_text_bar_add_segment(255, 255, (DIRECTION)255, 255);
        ASSERT_EQ(server_start(), 0);
        ASSERT_GT(server_port(), 0);
    }
    void TearDown() override
    {
        // The server stops first, while the display, the timers and the poller it works with still
        // exist; the configuration goes last.
        server_stop();
        drv_generic_text_quit();
        fake_text_remove();
        timer_exit();
        poller_exit();
        conf.reset();
    }
    int port() { return server_port(); }
    // A client that said hello and got its connect line.
    std::unique_ptr<Peer> greeted()
    {
        std::unique_ptr<Peer> p(new Peer(port()));
        p->send_text("hello\n");
        EXPECT_EQ(p->wait_lines(1).at(0), Connect);
        // The connect line is removed so that the caller counts its own replies from zero.
        p->got.clear();
        return p;
    }
    static std::string row(int r) { return fake_text_row(r); }
};

TEST_F(Server, KodisSetUpInOneSegmentGetsOneSuccessPerLine)
{
    start();
    Peer p(port());
    // Kodi writes its whole set-up at once, then reads one reply per line
    std::string setup =
        "hello\n"
        "client_set -name XBMC\n"
        "screen_add xbmc\n"
        "screen_set xbmc -name XBMC -priority info -heartbeat off -backlight on\n"
        "widget_add xbmc lineScroller1 scroller\n"
        "widget_add xbmc lineProgress1 hbar\n"
        "widget_add xbmc lineIcon1 icon\n"
        "widget_add xbmc lineBigDigit1 num\n"
        "widget_set xbmc lineProgress1 0 0 0\n"
        "widget_set xbmc lineIcon1 0 0 BLOCK_FILLED\n"
        "widget_set xbmc lineBigDigit1 0 0\n"
        "widget_set xbmc lineScroller1 1 1 20 1 m 8 \"Now\\ playing\\: caf\xc3\xa9\"\n"
        "noop\n"
        "info\n";
    p.send_text(setup);
    // 14 lines; screen_set answers each of its four options
    std::vector<std::string> r;
    pump(3000, [&] {
        p.take();
        r = p.replies();
        // One connect line, 14 times success (client_set 1, screen_add 1, screen_set 4, widget_add
        // 4, widget_set 4), then one line each for noop and info: 17.
        return r.size() >= 17;
    });
    ASSERT_EQ(r.size(), 17u) << p.got;
    EXPECT_EQ(r[0], Connect);
    for (size_t i = 1; i < 15; i++) EXPECT_EQ(r[i], "success") << i;
    EXPECT_EQ(r[15], "noop complete");
    EXPECT_EQ(r[16], "HD44780 20x4");
    // the scroller shows its text byte for byte; the parked widgets draw nothing
    pump(3000, [&] { return row(0).find("Now playing: caf\xc3\xa9") == 0; });
    // The backslashes before the blank and the colon are gone. The accented letter is two bytes in
    // UTF-8 and takes two columns, hence 13 + 3 + 2 = 18.
    EXPECT_EQ(row(0).substr(0, 18), "Now playing: caf\xc3\xa9");
    EXPECT_EQ(row(1), std::string(20, ' '));
}

TEST_F(Server, FramingSplitLinesBlankLinesAndSeparators)
{
    start();
    auto p = greeted();
    // a line across two segments, CR, NUL and CR LF as ends, blank lines with no reply
    p->send_text("no");
    // Lets the server read "no" on its own, so that the command really arrives in two pieces.
    pump(100);
    static const char rest[] = "op\r\n\n   \t\nnoop\0noop\r";
    // The length is passed because the text holds a NUL, at which a plain C string would end; the
    // 1 taken off is the terminator. Three commands result: "no" plus "op" ended by CR LF, one
    // ended by NUL and one by CR.
    p->send_text(std::string(rest, sizeof(rest) - 1));
    auto l = p->wait_lines(3);
    EXPECT_EQ(l, (std::vector<std::string>{"noop complete", "noop complete", "noop complete"}));
    // Three lines are already in; the extra time gives a wrong fourth reply, say to a blank line,
    // the chance to show up.
    pump(200);
    p->take();
    EXPECT_EQ(p->lines().size(), 3u) << p->got;
}

TEST_F(Server, ALineOfAMegabyteIsRefusedAndTheConnectionKept)
{
    start();
    auto p = greeted();
    std::string big = "widget_set x y " + std::string(1 << 20, 'a') + "\nnoop\n";
    // written while the server reads, so that neither side waits on a full buffer
    size_t off = 0;
    // Each turn sends what the socket accepts and then lets the server read. Peer::send_text would
    // block here, because the server runs in this same thread.
    pump(10000, [&] {
        ssize_t n = ::send(p->fd, big.data() + off, big.size() - off, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) off += (size_t)n;
        p->take();
        return off == big.size() && p->lines().size() >= 2;
    });
    // One refusal for the whole line: its remainder is skipped up to the newline and not taken for
    // further commands, and the noop behind it is answered as usual.
    EXPECT_EQ(p->lines(), (std::vector<std::string>{"huh? Line too long", "noop complete"}));
    // an 8 kB line is still a line
    p->got.clear();
    p->send_text("screen_add " + std::string(8000, 's') + "\n");
    EXPECT_EQ(p->wait_lines(1).at(0), "success");
}

TEST_F(Server, FiftyClientsAtOnceEachGetTheirOwnReplies)
{
    // The limit is raised well above the 50 clients, so that this test does not depend on the
    // default.
    start("  Clients 64\n");
    std::vector<std::unique_ptr<Peer>> peers;
    // All connect before the server runs at all, so it finds the whole crowd waiting at once.
    for (int i = 0; i < 50; i++) peers.emplace_back(new Peer(port()));
    for (int i = 0; i < 50; i++)
        peers[(size_t)i]->send_text("hello\nscreen_add C\nscreen_set C -name c" + std::to_string(i) +
                                    "\nwidget_add C t string\nwidget_set C t 1 1 {client " + std::to_string(i) + "}\n");
    bool all = pump(5000, [&] {
        for (auto &p : peers) {
            p->take();
            // Five replies: the connect line and one success for each of the four commands. The
            // clients use the same screen id C, so success for each also shows that ids are kept
            // per client.
            if (p->replies().size() < 5) return false;
        }
        return true;
    });
    ASSERT_TRUE(all);
    EXPECT_EQ(server_clients(), 50);
    for (auto &p : peers) {
        auto r = p->replies();
        EXPECT_EQ(r[0], Connect);
        for (size_t i = 1; i < 5; i++) EXPECT_EQ(r[i], "success");
    }
    // they all leave; the layout's own screen is all that is left
    peers.clear();
    EXPECT_TRUE(pump(2000, [] { return server_clients() == 0; }));
}

TEST_F(Server, TheClientLimitRefusesTheNextOne)
{
    start("  Clients 2\n");
    // The server has not run yet and meets all three together; a and b connected first and take
    // the two places.
    Peer a(port()), b(port()), c(port());
    EXPECT_TRUE(pump(1000, [&] {
        c.take();
        // The comparison is with all that c received, so nothing else may precede or follow the
        // refusal.
        return c.got == "huh? Too many clients\n";
    })) << c.got;
    EXPECT_EQ(server_clients(), 2);
}

TEST_F(Server, AClientThatNeverReadsIsDroppedAndTheOthersCarryOn)
{
    start();
    Peer deaf(port());
    auto other = greeted();
    int rcvbuf = 4096;
    // A small receive buffer fills soon, so the server's replies back up early.
    setsockopt(deaf.fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof(rcvbuf));
    std::string burst;
    // 2000 commands of 5 bytes make 10000 bytes, while their replies of 14 bytes each make 28000,
    // so unread output grows faster than the input.
    for (int i = 0; i < 2000; i++) burst += "noop\n";
    // the deaf client writes without end; the other keeps getting its answers
    int rounds = 0;
    bool dropped = false;
    // At 5 ms a round this gives the server about two seconds to drop the client.
    while (rounds++ < 400 && !dropped) {
        ssize_t n = ::send(deaf.fd, burst.data(), burst.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        // A full buffer is expected and only means trying again; another error means that the
        // server has closed the connection.
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) dropped = true;
        pump(5);
        // The drop can also show on the server's side first: only the other client is left in the
        // count.
        dropped = dropped || server_clients() == 1;
    }
    EXPECT_TRUE(dropped);
    EXPECT_EQ(server_clients(), 1);
    other->send_text("noop\n");
    EXPECT_EQ(other->wait_lines(1).at(0), "noop complete");
}

TEST_F(Server, RepliesAndErrors)
{
    start();
    Peer early(port());
    early.send_text("screen_add a\nHELLO\n");
    auto e = early.wait_lines(2);
    // Before hello a command is refused; only the prefix matters here. The capital HELLO that
    // follows shows that command names are case-sensitive.
    EXPECT_EQ(e[0].rfind("huh? ", 0), 0u);
    EXPECT_EQ(e[1], "huh? Invalid command \"HELLO\"");

    auto p = greeted();
    // The cases share one connection and build on each other, so their order matters: the first
    // adds screen s, later ones fill it, and the last but one deletes it so that the final delete
    // fails. Options are answered one by one, with or without the dash: name, -priority and a wid
    // lacking its value give two successes and one error.
    const struct {
        const char *line;
        std::vector<std::string> replies;
    } cases[] = {
        {"screen_add s", {"success"}},
        {"screen_add s", {"huh? Screen already exists"}},
        {"screen_set s", {"huh? What do you want to set?"}},
        {"screen_set s name {Load} -priority 200 wid", {"success", "success", "huh? -wid requires a parameter"}},
        {"screen_set s -priority nonsense -duration 0 -bogus 1", {"huh? invalid argument at -priority", "success", "huh? invalid parameter"}},
        {"screen_set s -cursor_x 21", {"huh? Cursor position outside screen"}},
        {"screen_set s -backlight strobe", {"huh? unknown backlight mode"}},
        {"screen_set nope -name x", {"huh? Unknown screen id"}},
        {"widget_add s w gauge", {"huh? Invalid widget type"}},
        {"widget_add s w string", {"success"}},
        {"widget_add s w string", {"huh? Widget already exists"}},
        {"widget_add s inner string -in w", {"huh? Widget is not a frame"}},
        {"widget_add s inner string -in nothere", {"huh? Error finding frame"}},
        {"widget_set s w -1 1 x", {"huh? Invalid coordinates"}},
        {"widget_set s w a 1 x", {"huh? Invalid coordinates"}},
        {"widget_set s w 1 1", {"huh? Wrong number of arguments"}},
        {"widget_set s w 0 0 parked", {"success"}},
        {"widget_add s i icon", {"success"}},
        {"widget_set s i 1 1 NOSUCH", {"huh? Invalid icon name"}},
        {"widget_set s i 1 1 heart_open", {"success"}},
        {"widget_add s n num", {"success"}},
        {"widget_set s n 1 x", {"huh? Invalid number"}},
        {"widget_set s n 1 11", {"success"}},
        {"widget_add s sc scroller", {"success"}},
        {"widget_set s sc 1 1 20 1 x 1 text", {"huh? Invalid direction"}},
        {"widget_del s nope", {"huh? Invalid widget id"}},
        {"widget_del s w", {"success"}},
        {"client_add_key -exclusively F7 F8", {"success"}},
        {"client_add_key -exclusively Up", {"huh? Could not reserve key \"Up\"", "success"}},
        {"client_add_key -weird Left", {"huh? Invalid option: -weird", "success"}},
        {"client_del_key Up Nothing", {"success"}},
        {"backlight flash", {"success"}},
        {"output 0x0f", {"success"}},
        {"output twelve", {"huh? invalid parameter..."}},
        {"screen_add \"unterminated", {"huh? Could not parse command"}},
        {"screen_del s", {"success"}},
        {"screen_del s", {"huh? Unknown screen id"}},
    };
    for (const auto &c : cases) {
        p->got.clear();
        p->send_text(std::string(c.line) + "\n");
        pump(3000, [&] {
            p->take();
            return p->replies().size() >= c.replies.size();
        });
        // Waits a little beyond the expected number, so that a surplus reply makes the exact
        // comparison below fail.
        pump(20);
        p->take();
        EXPECT_EQ(p->replies(), c.replies) << c.line;
    }
}

TEST_F(Server, ScreensRotateAndListenIgnoreFollowTheDisplay)
{
    start();
    auto a = greeted();
    auto b = greeted();
    // Durations count frames of 125 ms, so each client screen holds for 250 ms and the layout for
    // one second. A full round takes 1.5 seconds, and the 3 seconds below cover two.
    a->send_text("screen_add A\nscreen_set A -duration 2 -heartbeat off\nwidget_add A s string\nwidget_set A s 1 1 {screen A}\n");
    b->send_text("screen_add A\nscreen_set A -duration 2 -heartbeat off\nwidget_add A s string\nwidget_set A s 1 1 {screen B}\n");
    // equal ids of two clients stay apart; both get their turn, and so does the layout
    bool sawA = false, sawB = false, sawLayout = false;
    pump(3000, [&] {
        sawA = sawA || row(0).rfind("screen A", 0) == 0;
        sawB = sawB || row(0).rfind("screen B", 0) == 0;
        // A blank row counts as the layout only after screen A was seen; before that it could
        // simply be the display at the start.
        sawLayout = sawLayout || (sawA && row(0) == std::string(20, ' '));
        return sawA && sawB && sawLayout;
    });
    EXPECT_TRUE(sawA && sawB && sawLayout) << row(0);
    a->take();
    b->take();
    EXPECT_TRUE(a->has("listen A") && a->has("ignore A")) << a->got;
    EXPECT_TRUE(b->has("listen A") && b->has("ignore A")) << b->got;

    // an alert pre-empts at once and stays; deleting it while shown: ignore before success
    a->got.clear();
    // The priority is set last, so that the screen already has its text when it pre-empts the
    // others.
    a->send_text("screen_add X\nwidget_add X s string\nwidget_set X s 1 2 alert\nscreen_set X -priority alert\n");
    pump(1500, [&] { return row(1).rfind("alert", 0) == 0; });
    // More than nine frames go by, and the alert must still hold the display after them.
    pump(1200);
    EXPECT_EQ(row(1).substr(0, 5), "alert");
    a->take();
    // Drops the notices and replies so far, so that the first line from here on belongs to the
    // deletion.
    a->got.clear();
    a->send_text("screen_del X\n");
    auto l = a->wait_lines(2);
    ASSERT_GE(l.size(), 2u);
    EXPECT_EQ(l[0], "ignore X");
    // The last line is compared, not the second, because a listen for the screen shown next may
    // stand between the two.
    EXPECT_EQ(l.back(), "success");

    // a client leaving takes its screens along
    b->close_now();
    pump(1000, [] { return server_clients() == 1; });
    bool sawBAgain = false;
    pump(1500, [&] {
        sawBAgain = sawBAgain || row(0).rfind("screen B", 0) == 0;
        // Never satisfied on purpose: the rows are watched for the whole 1.5 seconds, longer than
        // a round of the layout and screen A, which takes 1.25.
        return false;
    });
    EXPECT_FALSE(sawBAgain);
}

TEST_F(Server, TimeoutDeletesAnAlertAfterItWasShown)
{
    start();
    auto p = greeted();
    // lcdexec's feedback screen
    p->send_text("screen_add [1]\nscreen_set [1] -name {lcdexec [1]} -priority alert -timeout 4 -heartbeat off\n"
                 "widget_add [1] t title\nwidget_set [1] t {Say A}\n");
    pump(1000, [&] {
        p->take();
        // One reply for screen_add, four for the options of screen_set, and one for each widget
        // command: 7.
        return p->replies().size() >= 7;
    });
    EXPECT_TRUE(pump(1000, [] { return row(0).find("Say A") != std::string::npos; }));
    // The timeout of 4 frames is half a second, so the screen is gone well within this wait.
    EXPECT_TRUE(pump(1500, [] { return row(0).find("Say A") == std::string::npos; }));
    p->got.clear();
    p->send_text("screen_del [1]\n");
    pump(1000, [&] {
        p->take();
        return !p->replies().empty();
    });
    // The timeout deleted the screen and did not just hide it, so its id is unknown by now.
    EXPECT_EQ(p->replies(), std::vector<std::string>{"huh? Unknown screen id"});
}

TEST_F(Server, KeysGoToTheirHoldersAndMenusSendEvents)
{
    start();
    auto vc = greeted();
    auto other = greeted();
    vc->send_text("client_set -name lcdvc\nscreen_add console\nscreen_set console -priority foreground\nclient_add_key Up Down F5\n");
    vc->wait_lines(4);
    // held shared by a client, or by the server (its menu keys): no exclusive reservation
    other->send_text("client_add_key -exclusively F5 Escape\nclient_add_key -exclusively F1\n");
    // A refused key gets a line of its own and the command still ends with success: two refusals
    // and two commands make four lines.
    auto o = other->wait_lines(4);
    EXPECT_EQ(o, (std::vector<std::string>{"huh? Could not reserve key \"F5\"", "huh? Could not reserve key \"Escape\"",
                                           "success", "success"}));
    // wait_lines also counts a listen line, so it may have returned before the last reply. This
    // collects the stragglers before got is cleared.
    pump(300);
    vc->take();
    vc->got.clear();
    // shared: to the owner of the shown screen; exclusive: always
    EXPECT_EQ(server_key("Up"), 1);
    // F1 reaches its exclusive holder although that client has no screen at all.
    EXPECT_EQ(server_key("F1"), 1);
    EXPECT_EQ(vc->wait_lines(1).at(0), "key Up");
    // Nothing has read from this client since F1 was pressed, so the key line still waits in its
    // socket and only older text is cleared.
    other->got.clear();
    EXPECT_EQ(other->wait_lines(1).back(), "key F1");

    // lcdexec's menu: Escape opens it, the action sends select
    auto ex = greeted();
    ex->send_text("client_set -name {lcdexec host}\n"
                  "menu_add_item \"\" \"1\" action \"Say A\"\n"
                  "menu_set_item \"\" \"1\" -menu_result quit\n"
                  "menu_add_item \"\" \"2\" menu \"With args\"\n"
                  "menu_add_item \"2\" \"5\" slider -text \"Slider\" -value 5 -minvalue 0 -maxvalue 10 -mintext \"0\" -maxtext \"10\" -stepsize 1\n"
                  "menu_add_item \"2\" \"6\" ring -text \"Ring\" -value 0 -strings \"Eins\tZwei\"\n"
                  "menu_add_item \"9\" \"7\" action x\n"
                  "menu_add_item \"\" \"1\" action again\n");
    // Six successes, from client_set to the ring, then an error for the parent menu 9 that does
    // not exist and one for the id 1 used twice.
    auto m = ex->wait_lines(8);
    for (size_t i = 0; i < 6; i++) EXPECT_EQ(m[i], "success") << i;
    EXPECT_EQ(m[6], "huh? Cannot find menu id");
    EXPECT_EQ(m[7], "huh? Item id already in use");
    ex->got.clear();
    EXPECT_EQ(server_key("Escape"), 1);
    // Gives the server at least two frames to draw the menu before the rows are read.
    pump(300);
    EXPECT_NE(row(0).find("lcdexec host"), std::string::npos) << row(0);
    EXPECT_EQ(row(1).substr(0, 6), ">Say A");
    // From "Say A" down to "With args", the second entry.
    server_key("Down");
    server_key("Enter");  // into "With args"
    server_key("Right");  // the slider up by one
    server_key("Down");
    server_key("Enter");  // the ring to Zwei
    // Leaves the submenu for the main menu, where the cursor is still on "With args"; Up then
    // returns to "Say A".
    server_key("Escape");
    server_key("Up");
    server_key("Enter");  // Say A: select, and quit closes the menu
    auto ev = ex->wait_lines(5);
    // The numbers are the item id and its new value: slider 5 went from 5 to 6 with a step of 1,
    // and ring 6 from index 0 to 1.
    EXPECT_EQ(ev, (std::vector<std::string>{"menuevent enter 2", "menuevent plus 5 6", "menuevent update 6 1",
                                            "menuevent leave 2", "menuevent select 1"}))
        << ex->got;
    pump(300);
    EXPECT_EQ(row(0).find("lcdexec host"), std::string::npos);

    // leaving releases keys: F5 is free again
    vc->close_now();
    // The two that remain are the holder of F1 and the menu's client.
    pump(500, [] { return server_clients() == 2; });
    other->got.clear();
    other->send_text("client_add_key -exclusively F5\n");
    EXPECT_EQ(other->wait_lines(1).at(0), "success");
}

// Evaluates a variable of the expression evaluator as a number. The result is -1 when the name
// does not compile, a value that no caller here expects. The number is taken out before the result
// and the tree are released.
double variable(const char *name)
{
    void *tree = nullptr;
    double v = -1;
    if (Compile(name, &tree) == 0) {
        RESULT r = {0, 0, 0.0, nullptr};
        Eval(tree, &r);
        v = R2N(&r);
        DelResult(&r);
    }
    DelTree(tree);
    return v;
}

TEST_F(Server, KeypadKeysGoToReservationsThenTheLayoutsBindingThenTheServer)
{
    // The text first closes the Server section, then adds two widgets and a layout whose closing
    // brace is the one start() appends. ups counts its key presses, so a binding that ran once too
    // often shows.
    start("}\nWidget Up {\n  class 'keypad'\n  position 'up'\n  expression ups = ups + 1\n}\n"
          "Widget Gone {\n  class 'keypad'\n  position 'cancel'\n  state 'released'\n  expression gone = 1\n}\n"
          "Layout K {\n  keypad1 'Up'\n  keypad2 'Gone'\n");
    WIDGET_CLASS keypad = Widget_Keypad;
    // The keypad class must be registered before layout_init, which sets up the layout's widgets
    // from the configuration.
    ASSERT_EQ(widget_register(&keypad), 0);
    layout_init("K");
    const int up = WIDGET_KEY_UP | WIDGET_KEY_PRESSED;
    pump(300);
    // on the layout's screen: its binding
    EXPECT_EQ(server_keypad(up), 1);
    // ups was not set before, which counts as 0, so a single press gives 1.
    EXPECT_EQ(variable("ups"), 1);
    // a client's shared Up while its screen shows: the client, not the binding
    auto p = greeted();
    p->send_text("client_add_key Up\nscreen_add s\nscreen_set s -priority foreground\n");
    pump(3000, [&] {
        p->take();
        // Waits for the listen line, since a shared key goes to the client only while its screen
        // is shown.
        return p->has("listen s");
    });
    p->got.clear();
    EXPECT_EQ(server_keypad(up), 1);
    EXPECT_EQ(p->wait_lines(1).at(0), "key Up");
    // Still 1: the client took the key and the layout's binding did not run as well.
    EXPECT_EQ(variable("ups"), 1);
    // a release has no name to route: only a binding takes it
    EXPECT_EQ(server_keypad(WIDGET_KEY_CANCEL | WIDGET_KEY_RELEASED), 0);  // not while the client's screen shows
    p->send_text("screen_del s\n");
    // Time for the layout to return to the display, which its bindings depend on.
    pump(500);
    EXPECT_EQ(server_keypad(WIDGET_KEY_CANCEL | WIDGET_KEY_RELEASED), 1);
    EXPECT_EQ(variable("gone"), 1);
    // The variables belong to the evaluator and not to the fixture, so ups and gone would
    // otherwise live on into later tests.
    DeleteVariables();
}

TEST_F(Server, OffWithoutAServerSectionAndAClearErrorForABadOne)
{
    ASSERT_EQ(fake_text_install(4, 20), 0);
    conf.reset(new ConfigFile("Display 'x'\n"));
    // Without a Server section the start succeeds but opens no port, which the 0 below confirms.
    EXPECT_EQ(server_start(), 0);
    EXPECT_EQ(server_port(), 0);
    MessageCapture m;
    // The old configuration is released first. A lone reset with the new object would construct
    // that before destroying the old one, whose clean-up would then run after the new file was
    // loaded.
    conf.reset();
    conf.reset(new ConfigFile("Server {\n  Listen 'no.such.address'\n}\n"));
    EXPECT_EQ(server_start(), -1);
    // Has to be an ASSERT, because the next line reads the first element.
    ASSERT_FALSE(m.texts(0).empty());
    EXPECT_EQ(m.texts(0)[0].rfind("server: bad Server.Listen 'no.such.address'", 0), 0u) << m.texts(0)[0];
    conf.reset();
    conf.reset(new ConfigFile("Server {\n  Priority 'loud'\n}\n"));
    // An unknown priority word fails the start too, instead of falling back to a default.
    EXPECT_EQ(server_start(), -1);
}

}  // namespace
