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

namespace {

const char *locked = "-ERR account is locked by another session or for maintenance, try again.";

// A server that takes one login and answers PASS and STAT as given.
void script_login(FakeServer &s, const std::string &pass_reply, const std::string &stat_reply)
{
    s.accept().send("+OK POP3 ready\r\n").expect_line().send("+OK\r\n").expect_line().send(pass_reply + "\r\n");
    if (pass_reply.rfind("-ERR", 0) == 0) {
        s.stall(2000);
        return;
    }
    s.expect_line().send(stat_reply + "\r\n").expect_line().send("+OK bye\r\n").close();
}

struct PluginPop3 : ::testing::Test {
    std::unique_ptr<ConfigFile> conf;
    MessageCapture capture;

    void configure(const std::string &body)
    {
        conf.reset();  // its destructor empties the store
        conf = std::make_unique<ConfigFile>("Plugin POP3 {\n" + body + "}\n");
    }
    // Account 1 on the fake server's port.
    void configure_one(int port, const std::string &more = "")
    {
        configure("  server1 '127.0.0.1'\n  user1 'alice'\n  password1 's3cret'\n  port1 " + std::to_string(port) +
                  "\n  ReplyTimeout 300\n  ConnectTimeout 300\n" + more);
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
    ASSERT_TRUE(s.wait_done(2000));
    std::vector<std::string> sent = {"USER alice\r\n", "PASS s3cret\r\n", "STAT\r\n", "QUIT\r\n"};
    EXPECT_EQ(s.received(), sent);
    EXPECT_TRUE(capture.has("[POP3] 1 POP3 accounts have been succesfully defined"));
    expect_no_password_in_messages();
}

TEST_F(PluginPop3, StatRepliesGiveTheSecondFieldOrMinusOne)
{
    const struct {
        const char *stat;
        double count;
    } cases[] = {
        {"+OK 3 1200", 3}, {"+OK 0 0", 0}, {"+OK 7", 7}, {"+OK many 10", 0}, {"+OK", -1}, {"", -1}, {"-ERR busy now", 0},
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
    EXPECT_EQ(pop3_stat_count("+OK  12  5"), 12);
    EXPECT_EQ(pop3_stat_count("+OK 99999999999 1"), 2147483647);
}

TEST_F(PluginPop3, ErrReplyToPassIsReportedAndLockedAccountIsSilent)
{
    {
        FakeServer s;
        script_login(s, "-ERR invalid password", "");
        s.start();
        configure_one(s.port());
        capture.clear();
        EXPECT_EQ(eval_number("POP3check(1)"), -1);
        std::vector<std::string> want = {"[POP3] error logging into 127.0.0.1\n",
                                         "[POP3] server responded: -ERR invalid password\n"};
        EXPECT_EQ(capture.texts(0), want);
        // nothing is asked after a refused login
        ASSERT_TRUE(s.wait_done(3000));
        EXPECT_EQ(s.received().size(), 2u);
        expect_no_password_in_messages();
    }
    {
        FakeServer s;
        script_login(s, std::string(locked) + " (1)", "");
        s.start();
        configure_one(s.port());
        plugin_exit_pop3();
        capture.clear();
        EXPECT_EQ(eval_number("POP3check(1)"), -2);
        EXPECT_TRUE(capture.texts(0).empty());
    }
}

TEST_F(PluginPop3, SilentServerCostsOneBoundedWait)
{
    FakeServer s;
    s.accept().stall(10000);
    s.start();
    configure_one(s.port());
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(eval_number("POP3check(1)"), -1);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_GE(ms, 250);
    EXPECT_LT(ms, 2000);
    // the client gave up and closed its end
    EXPECT_TRUE(s.wait_done(2000));
    EXPECT_TRUE(s.peer_closed());
}

TEST_F(PluginPop3, ServerThatClosesMidExchangeYieldsMinusOne)
{
    FakeServer s;
    s.accept().send("+OK ready\r\n").expect_line().send("+OK\r\n").expect_line().send("+OK in").close();
    s.start();
    configure_one(s.port());
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(eval_number("POP3check(1)"), -1);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT(ms, 250);  // the close is noticed at once, without waiting for the time-out
}

TEST_F(PluginPop3, ConnectionThatIsNeverAcceptedTimesOut)
{
    // a listener with a full queue drops further handshakes, so connect() would hang
    int l = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in sa;
    memset(&sa, 0, sizeof(sa));
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(l, (struct sockaddr *)&sa, sizeof(sa)), 0);
    ASSERT_EQ(listen(l, 0), 0);
    socklen_t len = sizeof(sa);
    getsockname(l, (struct sockaddr *)&sa, &len);
    std::vector<int> fillers;
    for (int i = 0; i < 4; i++) {
        int f = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        connect(f, (struct sockaddr *)&sa, sizeof(sa));
        fillers.push_back(f);
    }
    usleep(100000);
    configure_one(ntohs(sa.sin_port));
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(eval_number("POP3check(1)"), -1);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT(ms, 2000);
    for (int f : fillers)
        close(f);
    close(l);
}

TEST_F(PluginPop3, UnknownAccountsMakeNoConnection)
{
    FakeServer s;
    s.accept();
    s.start();
    configure_one(s.port());
    for (const char *e : {"POP3check(4)", "POP3check(1.5)", "POP3check(0)", "POP3check('x')"})
        EXPECT_EQ(eval_number(e), -1) << e;
    EXPECT_EQ(s.connections(), 0);
}

TEST_F(PluginPop3, ConfigurationMessagesAndDisabledAccounts)
{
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
    EXPECT_EQ(capture.texts().size(), 3u);  // the three "disabling" notes, once
    capture.clear();
    EXPECT_EQ(eval_number("POP3check(1)"), -1);
    EXPECT_TRUE(capture.texts().empty());

    plugin_exit_pop3();
    configure("  server1 'nonexistent.invalid'\n  user1 'a'\n  password1 'b'\n");
    capture.clear();
    for (int i = 0; i < 2; i++)
        EXPECT_EQ(eval_number("POP3check(1)"), -1);
    std::vector<std::string> lookups;
    for (const auto &t : capture.texts(0))
        lookups.push_back(t);
    EXPECT_EQ(lookups, std::vector<std::string>(2, "[POP3] Failed to lookup nonexistent.invalid\n"));
}

TEST(Pop3Reply, LinesEndAtCrLfAndLongRepliesAreCut)
{
    const struct {
        std::vector<std::string> pieces;
        size_t size;
        bool complete;
        const char *text;
    } cases[] = {
        {{"+OK 1 2\r\n"}, 64, true, "+OK 1 2"},
        {{"+OK 1", " 2\r", "\nrest"}, 64, true, "+OK 1 2"},
        {{"+OK\n", "more"}, 64, false, "+OK\nmore"},
        {{"abcdefghij"}, 8, true, "abcdefg"},
        {{"abc", "defghij"}, 8, true, "abcdefg"},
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
            size_t room = c.size - 1 - len;
            size_t n = p.size() < room ? p.size() : room;
            memcpy(buf.data() + len, p.data(), n);
            done = pop3_reply_add(buf.data(), c.size, &len, n);
        }
        EXPECT_EQ(done, c.complete) << c.text;
        EXPECT_STREQ(buf.data(), c.text);
        for (size_t i = c.size; i < buf.size(); i++)
            ASSERT_EQ(buf[i], 'Z');
    }
}

}  // namespace
