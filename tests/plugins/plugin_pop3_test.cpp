/*
 * Checks POP3check(), which logs in to a configured mail account and returns its message count, -1
 * on failure or -2 for a locked account. Each network test scripts a local server, writes a
 * configuration holding that server's port, and evaluates the expression; the server's record then
 * shows what the client sent. Time limits are measured on the real clock, with margins on both
 * sides. The plugin reads its configuration at the first check and keeps it, so a test that
 * changes the configuration calls plugin_exit_pop3() before checking again. The helpers
 * pop3_stat_count() and pop3_reply_add() are also tested directly, without a server.
 */
#include "plugins/plugin_pop3.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "expr/evaluator.h"
#include "support/config_file.h"
#include "support/fake_server.h"
#include "support/messages.h"
#include "support/plugin_env.h"
#include "support/stop_signal.h"

namespace {

const char *locked = "-ERR account is locked by another session or for maintenance, try again.";

// A server that takes one login and answers PASS and STAT as given.
void script_login(FakeServer &s, const std::string &pass_reply, const std::string &stat_reply)
{
    s.accept().send("+OK POP3 ready\r\n").expect_line().send("+OK\r\n").expect_line().send(pass_reply + "\r\n");
    // After a refused PASS the server stays open and silent, so a client that wrongly went on
    // would have its extra line recorded or run into its deadline.
    if (pass_reply.rfind("-ERR", 0) == 0) {
        s.stall(2000);
        return;
    }
    s.expect_line().send(stat_reply + "\r\n").expect_line().send("+OK bye\r\n").close();
}

// Holds the configuration file and the message capture for one test. The plugin is initialised
// before the test and shut down after it, while conf still exists, since members are destroyed
// after TearDown().
struct PluginPop3 : ::testing::Test {
    std::unique_ptr<ConfigFile> conf;
    MessageCapture capture;

    void configure(const std::string &body)
    {
        // The old file has to go before the new one is built; in the other order its destructor
        // would empty the store just filled.
        conf.reset();  // its destructor empties the store
        conf = std::make_unique<ConfigFile>("Plugin POP3 {\n" + body + "}\n");
    }
    // Account 1 on the fake server's port, with a check deadline of 400 ms.
    void configure_one(int port, const std::string &more = "  Timeout 400\n")
    {
        configure("  server1 '127.0.0.1'\n  user1 'alice'\n  password1 's3cret'\n  port1 " + std::to_string(port) +
                  "\n" + more);
    }
    // Milliseconds that one evaluation of POP3check(1) takes; its value into *value.
    static long timed_check(double *value)
    {
        // A steady clock keeps the measured time right when the system time is changed during the
        // check.
        auto t0 = std::chrono::steady_clock::now();
        *value = eval_number("POP3check(1)");
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    }
    void SetUp() override { plugin_init_pop3(); }
    void TearDown() override
    {
        plugin_exit_pop3();
        DeleteFunctions();
    }
    void expect_no_password_in_messages()
    {
        for (const auto &t : capture.texts())
            EXPECT_EQ(t.find("s3cret"), std::string::npos) << t;
    }
};

TEST_F(PluginPop3, GoodExchangeCountsTheMessages)
{
    FakeServer s;
    script_login(s, "+OK logged in", "+OK 3 1200");
    s.start();
    configure_one(s.port());
    EXPECT_EQ(eval_number("POP3check(1)"), 3);
    // Waiting for the script to end ensures that QUIT has been received before the lines are
    // compared.
    ASSERT_TRUE(s.wait_done(2000));
    std::vector<std::string> sent = {"USER alice\r\n", "PASS s3cret\r\n", "STAT\r\n", "QUIT\r\n"};
    EXPECT_EQ(s.received(), sent);
    EXPECT_TRUE(capture.has("[POP3] 1 POP3 accounts have been succesfully defined"));
    expect_no_password_in_messages();
}

TEST_F(PluginPop3, StatRepliesGiveTheSecondFieldOrMinusOne)
{
    // The second field is read as a number when the reply starts with "+OK", in capitals: "many"
    // counts as 0, but a missing field gives -1. The last case overflows the reply buffer after
    // the count, which must survive the cut.
    const struct {
        std::string stat;
        double count;
    } cases[] = {
        {"+OK 3 1200", 3},
        {"+OK 0 0", 0},
        {"+OK 7", 7},
        {"+OK many 10", 0},
        {"+OK", -1},
        {"", -1},
        {"-ERR busy now", -1},
        {"-ERR [SYS/TEMP] Internal error occurred. Refer to server log for more information.", -1},
        {"+ok 3 1200", -1},
        {"3 1200", -1},
        {"+OK 4 " + std::string(9000, '9'), 4},  // longer than the buffer
    };
    for (const auto &c : cases) {
        FakeServer s;
        script_login(s, "+OK", c.stat);
        s.start();
        configure_one(s.port());
        plugin_exit_pop3();  // read the new configuration
        EXPECT_EQ(eval_number("POP3check(1)"), c.count) << '"' << c.stat << '"';
        s.wait_done(2000);
    }
    // Repeated spaces count as one separator, and a count too large for an int is held at
    // 2147483647.
    EXPECT_EQ(pop3_stat_count("+OK  12  5"), 12);
    EXPECT_EQ(pop3_stat_count("+OK 99999999999 1"), 2147483647);
}

TEST_F(PluginPop3, RefusedLoginIsReportedAndLockedAccountIsSilent)
{
    const std::string refused0 = "[POP3] error logging into 127.0.0.1\n";
    // An account counts as locked, giving -2 and no message, if the reply has the known sentence
    // or a bracketed IN-USE code, in any letter case and with or without a subcode. An unclosed
    // bracket or a bare IN-USE is an ordinary refusal. locked + 5 drops "-ERR " so that the
    // sentence can follow another code.
    const struct {
        std::string reply;
        double value;
        bool reported;
    } cases[] = {
        {"-ERR invalid password", -1, true},
        {"-ERR [AUTH] Authentication failed.", -1, true},
        {std::string(locked) + " (1)", -2, false},
        {"-ERR [IN-USE] Mailbox is locked by another POP3 session", -2, false},
        {"-ERR [in-use] busy", -2, false},
        {"-ERR [IN-USE/SESSION] busy", -2, false},
        {"-ERR [SYS/PERM] " + std::string(locked + 5), -2, false},
        {"-ERR [IN-USE busy", -1, true},
        {"-ERR IN-USE busy", -1, true},
        {"-ERR [SYS/TEMP] in use", -1, true},
    };
    for (const auto &c : cases) {
        FakeServer s;
        script_login(s, c.reply, "");
        s.start();
        configure_one(s.port());
        plugin_exit_pop3();
        // The check below reads the configuration afresh and logs notes about it too; texts(0)
        // does not return those, so just the refusal messages are compared.
        capture.clear();
        EXPECT_EQ(eval_number("POP3check(1)"), c.value) << c.reply;
        std::vector<std::string> want;
        if (c.reported)
            want = {refused0, "[POP3] server responded: " + c.reply + "\n"};
        EXPECT_EQ(capture.texts(0), want) << c.reply;
        // nothing is asked after a refused login
        ASSERT_TRUE(s.wait_done(3000));
        // The two lines are USER and PASS; a third would mean the client went on to STAT or QUIT.
        EXPECT_EQ(s.received().size(), 2u) << c.reply;
        expect_no_password_in_messages();
    }
}

TEST_F(PluginPop3, RefusedUserGetsNoPassword)
{
    FakeServer s;
    s.accept().send("+OK POP3 ready\r\n").expect_line().send("-ERR no such user\r\n").stall(1000);
    s.start();
    configure_one(s.port());
    capture.clear();
    EXPECT_EQ(eval_number("POP3check(1)"), -1);
    ASSERT_TRUE(s.wait_done(2000));
    // The password must not be sent once the user name has been refused, so USER is the whole
    // exchange.
    EXPECT_EQ(s.received(), std::vector<std::string>{"USER alice\r\n"});
    std::vector<std::string> want = {"[POP3] error logging into 127.0.0.1\n",
                                     "[POP3] server responded: -ERR no such user\n"};
    EXPECT_EQ(capture.texts(0), want);
}

// Reply lines longer than the buffer are read to their end, so the next reply is the
// right one; a line that never ends fails the check.
TEST_F(PluginPop3, OverlongLinesKeepTheExchangeInStep)
{
    const std::string longer(9000, 'x');
    // In the CR case, 4 + 8186 characters plus the CR make 8191 bytes, so the CR is the last byte
    // to fit and the LF arrives when the buffer is full. The line end must be recognised across
    // that split.
    const struct {
        const char *name;
        std::string greeting, user_reply;
        double value;
    } cases[] = {
        {"greeting", "+OK " + longer + "\r\n", "+OK\r\n", 3},
        {"USER reply", "+OK ready\r\n", "+OK " + longer + "\r\n", 3},
        {"CR at the buffer's end", "+OK " + std::string(8186, 'x') + "\r\n", "+OK\r\n", 3},
        {"greeting cut by a close", "+OK " + longer, "", -1},
    };
    for (const auto &c : cases) {
        FakeServer s;
        s.accept().send(c.greeting);
        // An empty user_reply marks the case whose greeting is cut off by the close; the others
        // run the login through to QUIT.
        if (c.user_reply.empty())
            s.close();
        else
            s.expect_line().send(c.user_reply).expect_line().send("+OK in\r\n").expect_line().send("+OK 3 99\r\n").expect_line().send("+OK bye\r\n").close();
        s.start();
        configure_one(s.port());
        plugin_exit_pop3();
        double value;
        long ms = timed_check(&value);
        EXPECT_EQ(value, c.value) << c.name;
        // Staying under 300 ms shows that the result did not come from the 400 ms deadline.
        EXPECT_LT(ms, 300) << c.name;
        s.wait_done(2000);
    }
    // a long line whose end never comes costs the deadline, no more
    FakeServer s;
    s.accept().send("+OK " + longer).stall(3000);
    s.start();
    configure_one(s.port());
    plugin_exit_pop3();
    double value;
    long ms = timed_check(&value);
    EXPECT_EQ(value, -1);
    // The lower bound shows that the client kept waiting for the line end; the upper one leaves
    // room for scheduling delays.
    EXPECT_GE(ms, 350);
    EXPECT_LT(ms, 700);
}

// One deadline covers the connection and every reply: a server that answers each line
// just inside a per-line wait, one that is silent, one that never accepts; the older
// step settings still bound their step within it.
TEST_F(PluginPop3, WholeCheckEndsAtItsDeadline)
{
    // Each reply comes after 300 ms, inside a 400 ms wait, but the second is due at about 600 ms.
    // A limit restarted for each line would not stop this check; one shared deadline does.
    FakeServer slow;
    slow.accept().stall(300).send("+OK ready\r\n");
    for (int i = 0; i < 4; i++)
        slow.expect_line().stall(300).send("+OK 3 99\r\n");
    slow.stall(2000);
    slow.start();
    FakeServer silent;
    // Two accepts are scripted because two of the cases below connect to this server.
    silent.accept().stall(3000).accept().stall(3000);
    silent.start();
    BlackHole hole;
    // In the last two cases the total limit is 5000 ms, so ending before 400 ms proves that the
    // 150 ms step setting took effect.
    const struct {
        const char *name;
        int port;
        const char *settings;
        long min_ms, max_ms;
    } cases[] = {
        {"slow", slow.port(), "  Timeout 400\n", 350, 600},
        {"silent", silent.port(), "  Timeout 400\n", 350, 600},
        {"black-holed", hole.port(), "  Timeout 400\n", 350, 600},
        {"black-holed, ConnectTimeout", hole.port(), "  Timeout 5000\n  ConnectTimeout 150\n", 120, 400},
        {"silent, ReplyTimeout", silent.port(), "  Timeout 5000\n  ReplyTimeout 150\n", 120, 400},
    };
    for (const auto &c : cases) {
        configure_one(c.port, c.settings);
        plugin_exit_pop3();
        double value;
        long ms = timed_check(&value);
        EXPECT_EQ(value, -1) << c.name;
        EXPECT_GE(ms, c.min_ms) << c.name;
        EXPECT_LT(ms, c.max_ms) << c.name;
    }
    // the client gave up and closed its end
    EXPECT_TRUE(silent.wait_done(2000));
    // A check that times out must not leave its socket open.
    EXPECT_TRUE(silent.peer_closed());
}

TEST_F(PluginPop3, StopSignalEndsTheCheckAtOnce)
{
    FakeServer silent;
    silent.accept().stall(5000).accept().stall(5000);
    silent.start();
    BlackHole hole;
    const struct {
        const char *name;
        int port;
        int signal_after_ms;
    } cases[] = {
        {"silent server", silent.port(), 150},
        {"black-holed server", hole.port(), 150},
        {"signal before the check", silent.port(), 0},
    };
    for (const auto &c : cases) {
        configure_one(c.port, "  Timeout 5000\n");
        plugin_exit_pop3();
        // With a delay of 0 the pause that follows lets the signal arrive before the check starts;
        // otherwise it arrives while the check is waiting.
        StopSignal stop(c.signal_after_ms);
        if (c.signal_after_ms == 0)
            usleep(20000);
        double value;
        long ms = timed_check(&value);
        EXPECT_EQ(value, -1) << c.name;
        // The limit is far below the 5000 ms deadline, so only the signal can have ended the check
        // this early.
        EXPECT_LT(ms, c.signal_after_ms + 150) << c.name;
    }
}

TEST_F(PluginPop3, ServerThatClosesMidExchangeYieldsMinusOne)
{
    FakeServer s;
    // The PASS reply breaks off without a line end, so its "+OK" must not be taken as a successful
    // login.
    s.accept().send("+OK ready\r\n").expect_line().send("+OK\r\n").expect_line().send("+OK in").close();
    s.start();
    configure_one(s.port(), "  Timeout 3000\n");
    double value;
    EXPECT_LT(timed_check(&value), 250);  // the close is noticed at once, without waiting for the deadline
    EXPECT_EQ(value, -1);
}

TEST_F(PluginPop3, UnknownAccountsMakeNoConnection)
{
    FakeServer s;
    s.accept();
    s.start();
    configure_one(s.port());
    // Account numbers are not truncated: 1.5 is refused rather than read as account 1, which
    // exists here.
    for (const char *e : {"POP3check(4)", "POP3check(1.5)", "POP3check(0)", "POP3check('x')"})
        EXPECT_EQ(eval_number(e), -1) << e;
    EXPECT_EQ(s.connections(), 0);
}

TEST_F(PluginPop3, ConfigurationMessagesAndDisabledAccounts)
{
    // Account 1 lacks a password and is disabled, account 2 lacks a port and gets 110, and account
    // 3 is absent. One usable account is left, and the check of account 1 fails without contacting
    // a server.
    configure("  server1 '127.0.0.1'\n  user1 'alice'\n"
              "  server2 '127.0.0.1'\n  user2 'bob'\n  password2 'hunter2'\n");
    EXPECT_EQ(eval_number("POP3check(1)"), -1);
    std::string src = conf->path();
    std::vector<std::string> want = {
        "[POP3] No 'Plugin:POP3.password1' entry from " + src + ", disabling POP3 account #1",
        "[POP3] No 'Plugin:POP3.port2' entry from " + src + ", 110 will be used for account #2",
        "[POP3] No 'Plugin:POP3.server3' entry from " + src + ", disabling POP3 account #3",
        "[POP3] 1 POP3 accounts have been succesfully defined",
    };
    EXPECT_EQ(capture.texts(), want);
    for (const auto &t : capture.texts())
        EXPECT_EQ(t.find("hunter2"), std::string::npos) << t;
}

TEST_F(PluginPop3, NoAccountYieldsMinusOneSilentlyAndUnknownHostIsReported)
{
    configure("");
    capture.clear();
    EXPECT_EQ(eval_number("POP3check(1)"), -1);
    // The second check adds no notes because the configuration has already been read.
    EXPECT_EQ(capture.texts().size(), 3u);  // the three "disabling" notes, once
    capture.clear();
    EXPECT_EQ(eval_number("POP3check(1)"), -1);
    EXPECT_TRUE(capture.texts().empty());

    plugin_exit_pop3();
    configure("  server1 'nonexistent.invalid'\n  user1 'a'\n  password1 'b'\n");
    capture.clear();
    // A failed lookup is reported by each check, unlike the configuration notes, so two rounds
    // give two messages.
    for (int i = 0; i < 2; i++)
        EXPECT_EQ(eval_number("POP3check(1)"), -1);
    std::vector<std::string> lookups;
    for (const auto &t : capture.texts(0))
        lookups.push_back(t);
    EXPECT_EQ(lookups, std::vector<std::string>(2, "[POP3] Failed to lookup nonexistent.invalid\n"));
}

TEST(Pop3Reply, LinesEndAtCrLfAndLongRepliesAreCut)
{
    // Only CR followed by LF ends a reply, even when the two come in separate pieces; a lone LF
    // stays in the text. What follows the line end is cut off.
    const struct {
        std::vector<std::string> pieces;
        size_t size;
        bool complete;
        const char *text;
    } cases[] = {
        {{"+OK 1 2\r\n"}, 64, true, "+OK 1 2"},
        {{"+OK 1", " 2\r", "\nrest"}, 64, true, "+OK 1 2"},
        {{"+OK\n", "more"}, 64, false, "+OK\nmore"},
        {{"abcdefghij"}, 8, false, "abcdefg"},  // full: the rest of the line is the caller's to drop
        {{"abc", "defghij"}, 8, false, "abcdefg"},
        {{"\r\n"}, 8, true, ""},
    };
    for (const auto &c : cases) {
        std::vector<char> buf(c.size + 16, 'Z');  // guard bytes past the buffer
        memset(buf.data(), 0, c.size);
        size_t len = 0;
        bool done = false;
        for (const auto &p : c.pieces) {
            if (done)
                break;
            // One byte is kept for the terminator: with size 8, "abc" leaves room for 4, so
            // "defghij" adds "defg" and the text is "abcdefg".
            size_t room = c.size - 1 - len;
            size_t n = p.size() < room ? p.size() : room;
            memcpy(buf.data() + len, p.data(), n);
            // The new bytes already lie at buf + len; the call takes their number, moves len on
            // and tells whether the line is complete.
            done = pop3_reply_add(buf.data(), c.size, &len, n);
        }
        EXPECT_EQ(done, c.complete) << c.text;
        EXPECT_STREQ(buf.data(), c.text);
        for (size_t i = c.size; i < buf.size(); i++)
            ASSERT_EQ(buf[i], 'Z');
    }
}

}  // namespace
