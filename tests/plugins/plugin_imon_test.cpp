/*
 * Checks the client for imond and telmond, first its parsing helpers on plain strings and then the
 * evaluator functions against scripted servers on the local machine. A PluginImon test starts its
 * server, writes a configuration with the server's port, initialises the plugin and then evaluates
 * expressions, in that order. The servers record the lines they receive and count connections,
 * which shows when an answer came from the cache. Cache tests step a fake clock, whereas deadline
 * tests measure real time, because there the sockets really wait. Failures show as fixed values:
 * "-1" for a status and the empty string for the rest.
 */
#include "plugins/plugin_imon.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "expr/evaluator.h"
#include "support/config_file.h"
#include "support/fake_server.h"
#include "support/messages.h"
#include "support/plugin_env.h"
#include "support/stop_signal.h"

namespace {

const std::string phonebook = std::string(VELMORA_FIXTURES) + "/imon/phonebook";

TEST(ImonAnswer, OkRules)
{
    // "OK" at the start is removed with the blank after it, and "OK" at the end is cut off, even
    // in the middle of a word. A reply that is nothing but "OK" is its own answer, which differs
    // from the empty answer of "OK ".
    const struct {
        const char *reply;
        const char *answer;  // null: no answer
    } cases[] = {
        {"OK imond 1.2.3", "imond 1.2.3"},
        {"OK", "OK"},
        {"OK ", ""},
        {"5 days\r\nOK", "5 days\r\n"},
        {"xOK", "x"},
        {"NOTOK", "NOT"},
        {"ERR unknown command", nullptr},
        {"KO", nullptr},
        {"O", nullptr},
        {"", nullptr},
    };
    for (const auto &c : cases) {
        // imon_answer() gets a writable copy, not the literal itself.
        char buf[64];
        strcpy(buf, c.reply);
        const char *got = imon_answer(buf);
        if (c.answer == nullptr)
            EXPECT_EQ(got, nullptr) << c.reply;
        else
            EXPECT_STREQ(got, c.answer) << c.reply;
    }
}

TEST(ImonTelmon, CallFieldsAreSplitCutAndTheDateConverted)
{
    // A date in year-month-day form is turned round and anything after its tenth character
    // ignored; another form is taken as it is. The time is cut to 10 characters and the number to
    // 255, and words that are missing leave empty fields.
    const struct {
        std::string answer, date, time, number, msn;
    } cases[] = {
        {"2009-03-01 12:34:56 5551234 9876\n", "01.03.2009", "12:34:56", "5551234", "9876"},
        {"2009-03-01", "01.03.2009", "", "", ""},
        {"1.3.2009 12:34 1", "1.3.2009", "12:34", "1", ""},
        {"2009-03-01-xyz 12:34:56:78:90 " + std::string(300, '1') + " 2", "01.03.2009", "12:34:56:7",
         std::string(255, '1'), "2"},
        {"", "", "", "", ""},
    };
    for (const auto &c : cases) {
        IMON_CALL call;
        // Filled with a visible letter, so that a field left unset or without its terminator would
        // fail the comparison.
        memset(&call, 'Z', sizeof(call));
        imon_telmon_call(c.answer.c_str(), &call);
        EXPECT_EQ(call.date, c.date) << c.answer;
        EXPECT_EQ(call.time, c.time) << c.answer;
        EXPECT_EQ(call.number, c.number) << c.answer;
        EXPECT_EQ(call.msn, c.msn) << c.answer;
    }
}

TEST(ImonTelmon, PhoneBookLookup)
{
    const struct {
        const char *path;
        const char *number, *name;
    } cases[] = {
        {phonebook.c_str(), "5551234", "Office"},
        {phonebook.c_str(), "9876", "9876"},
        {phonebook.c_str(), "1234", "Too long a match for 1234"},  // a line that begins with it
        {phonebook.c_str(), "8888", "8888"},                       // no '=' on the line
        {phonebook.c_str(), "9999", "NoComma"},
        {phonebook.c_str(), "", ""},
        {"/nonexistent/phonebook", "5551234", "5551234"},
    };
    for (const auto &c : cases) {
        // The buffer is both input and output: the name replaces the number, and a number without
        // a usable entry stays as it was.
        char number[256];
        strcpy(number, c.number);
        imon_phonebook(c.path, number, sizeof(number));
        EXPECT_STREQ(number, c.name) << c.number;
    }
    char small[4] = "444";
    // The size includes the terminator, so four bytes hold three characters of the name. strcpy()
    // returns small itself, which puts the number in place before the lookup.
    imon_phonebook(phonebook.c_str(), strcpy(small, "471"), sizeof(small));
    EXPECT_STREQ(small, "Hom");
}

// An imond that knows a few commands.
std::string imond_reply(const std::string &line)
{
    // The keys include the line end, so a command counts as known only if it is sent exactly like
    // this. "rate 2" has one word too few on purpose, and "status 3" is absent, so it gets the
    // error reply.
    static const std::map<std::string, std::string> replies = {
        {"pass secret\r\n", "OK\r\n"},
        {"version\r\n", "OK imond 1.2.3\r\n"},
        {"rate 1\r\n", "OK 1200 3400\r\n"},
        {"rate 2\r\n", "OK 99\r\n"},
        {"quantity 1\r\n", "OK 10 20 30 40\r\n"},
        {"status 1\r\n", "OK online\r\n"},
        {"status 2\r\n", "OK Offline\r\n"},
        {"uptime\r\n", "5 days\r\nOK\r\n"},
        {"date\r\n", "OK\r\n"},
    };
    auto it = replies.find(line);
    return it != replies.end() ? it->second : "ERR unknown command\r\n";
}

struct PluginImon : ::testing::Test {
    // Keeps the configuration alive while the plugin uses it, and gives the tests its path for the
    // expected messages.
    std::unique_ptr<ConfigFile> conf;
    // The configuration has to be in place before the plugin is initialised.
    void start_plugin(const std::string &text)
    {
        conf = std::make_unique<ConfigFile>(text);
        plugin_init_imon();
    }
    // The extra lines come after "Timeout 400", so a Timeout given in them is the later of two
    // entries in the section.
    std::string imon_section(int port, const std::string &more = "")
    {
        return "Plugin Imon {\n  Host '127.0.0.1'\n  Port " + std::to_string(port) + "\n  Timeout 400\n" + more +
               "}\n";
    }
    // Several tests have already shut the plugin down by the time this runs, so plugin_exit_imon()
    // has to tolerate a second call.
    void TearDown() override
    {
        plugin_exit_imon();
        DeleteFunctions();
    }
    static int count(const std::vector<std::string> &lines, const std::string &line)
    {
        int n = 0;
        for (const auto &l : lines)
            n += l == line;
        return n;
    }
};

TEST_F(PluginImon, FunctionsReadImondOverOneConnection)
{
    FakeServer s;
    // Only one connection is scripted, so all evaluations of this test have to share it.
    s.accept().answer(imond_reply);
    s.start();
    MessageCapture capture;
    FakeClock clock;
    start_plugin(imon_section(s.port(), "  Pass 'secret'\n"));

    const struct {
        const char *expr, *text;
    } cases[] = {
        {"imon::version()", "1.2.3"},
        {"imon::rates(1, 'in')", "1200"},
        {"imon::rates(1, 'out')", "3400"},
        {"imon::rates(1, 'both')", ""},
        {"imon::rates(2, 'in')", ""},  // one word is not enough
        {"imon::quantity(1, 'in')", "20"},
        {"imon::quantity(1, 'out')", "40"},
        {"imon::status(1)", "1"},
        {"imon::status(2)", "0"},
        {"imon::status(3)", "-1"},  // no answer
        {"imon('uptime')", "5 days\r\n"},
        {"imon('date')", "OK"},
        {"imon('bogus')", ""},
    };
    for (const auto &c : cases) {
        // One millisecond per case: all thirteen finish within 13 ms, well inside the cache
        // window, so "out" and "both" can be served from the answer fetched for "in".
        clock.advance(1);
        EXPECT_EQ(eval_text(c.expr), c.text) << c.expr;
    }
    std::vector<std::string> got = s.received();
    ASSERT_FALSE(got.empty());
    // The login comes before the first command.
    EXPECT_EQ(got[0], "pass secret\r\n");
    EXPECT_EQ(count(got, "rate 1\r\n"), 1);  // "out" and "both" came from the same answer
    EXPECT_EQ(count(got, "quantity 1\r\n"), 1);
    EXPECT_EQ(s.connections(), 1);

    // the cache window: stored answers up to 500 ms, then asked again; the version never
    clock.advance(400);
    // The rate was fetched at 2 ms and the clock now stands at 413, so it is 411 ms old and still
    // served. The 600 ms added below make it 1011 ms old, which causes the second request.
    EXPECT_EQ(eval_text("imon::rates(1, 'in')"), "1200");
    EXPECT_EQ(count(s.received(), "rate 1\r\n"), 1);
    clock.advance(600);
    EXPECT_EQ(eval_text("imon::rates(1, 'in')"), "1200");
    EXPECT_EQ(eval_text("imon::version()"), "1.2.3");
    EXPECT_EQ(count(s.received(), "rate 1\r\n"), 2);
    EXPECT_EQ(count(s.received(), "version\r\n"), 1);

    // The password must not appear in any message.
    for (const auto &t : capture.texts())
        EXPECT_EQ(t.find("secret"), std::string::npos) << t;
    // The shutdown sends "quit". The script ends only after that, so waiting for the server before
    // this call would run into the timeout.
    plugin_exit_imon();
    ASSERT_TRUE(s.wait_done(2000));
    EXPECT_EQ(s.received().back(), "quit\r\n");
}

TEST_F(PluginImon, ConnectionClosedByImondYieldsTheFailureValues)
{
    FakeServer s;
    // The server reads one command, answers it and closes, so the plugin notices the loss only
    // with its next command.
    s.accept().expect_line().send("OK imond 2.0\r\n").close();
    s.start();
    start_plugin(imon_section(s.port()));
    EXPECT_EQ(eval_text("imon::version()"), "2.0");
    ASSERT_TRUE(s.wait_done(2000));
    // writes on the closed connection: no SIGPIPE, only failure values
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(eval_text("imon::status(1)"), "-1");
        EXPECT_EQ(eval_text("imon::rates(1, 'in')"), "");
        EXPECT_EQ(eval_text("imon('uptime')"), "");
    }
}

// One deadline per evaluation covers the connection, the login and the answer: an imond
// that answers each line just inside a per-line wait, a silent one, one that never
// accepts, and the same for telmond's one answer.
TEST_F(PluginImon, EachEvaluationEndsAtItsDeadline)
{
    FakeServer slow_imond;
    // Each answer takes 300 ms, less than the timeout of 400, but login and command together need
    // 600. A timeout restarted for each line would let this evaluation succeed with "5 days".
    slow_imond.accept().expect_line().stall(300).send("OK\r\n").expect_line().stall(300).send("OK 5 days\r\n").stall(2000);
    slow_imond.start();
    FakeServer silent_imond;
    silent_imond.accept().stall(3000);
    silent_imond.start();
    FakeServer slow_telmond;
    slow_telmond.accept().stall(500).send("2009-03-01 12:34:56 5551234 9876\n").stall(1000);
    slow_telmond.start();
    BlackHole hole;
    const struct {
        const char *name;
        std::string section, expr;
    } cases[] = {
        {"slow imond", imon_section(slow_imond.port(), "  Pass 'secret'\n"), "imon('uptime')"},
        {"silent imond", imon_section(silent_imond.port()), "imon::rates(1, 'in')"},
        {"black-holed imond", imon_section(hole.port()), "imon::version()"},
        {"slow telmond", "Plugin Telmon {\n  Port " + std::to_string(slow_telmond.port()) + "\n  Timeout 400\n}\n",
         "imon::telmon('date')"},
        {"black-holed telmond", "Plugin Telmon {\n  Port " + std::to_string(hole.port()) + "\n  Timeout 400\n}\n",
         "imon::telmon('date')"},
    };
    for (const auto &c : cases) {
        start_plugin(c.section);
        auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(eval_text(c.expr), "") << c.name;
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
        // The lower limit shows that the evaluation waited for its deadline and did not fail early
        // for another reason. The upper one allows some delay after 400 ms, but stays below the
        // 600 ms of the two slow answers.
        EXPECT_GE(ms, 350) << c.name;
        EXPECT_LT(ms, 600) << c.name;
        // Shut down and drop the configuration before the next round, which starts the plugin with
        // another section.
        plugin_exit_imon();
        conf.reset();
    }
}

TEST_F(PluginImon, StopSignalEndsTheEvaluationAtOnce)
{
    FakeServer silent;
    silent.accept().stall(5000);
    silent.start();
    BlackHole hole;
    const struct {
        const char *name;
        std::string section, expr;
    } cases[] = {
        {"silent imond", imon_section(silent.port(), "  Timeout 5000\n"), "imon::status(1)"},
        {"black-holed telmond", "Plugin Telmon {\n  Port " + std::to_string(hole.port()) + "\n  Timeout 5000\n}\n",
         "imon::telmon('date')"},
    };
    for (const auto &c : cases) {
        start_plugin(c.section);
        // The signal is due 150 ms after this point, while the evaluation below is waiting.
        StopSignal stop(150);
        auto t0 = std::chrono::steady_clock::now();
        eval_text(c.expr);
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
        // The limit lies below every configured timeout, so only the signal can have ended the
        // wait. The value is not checked, just the duration.
        EXPECT_LT(ms, 300) << c.name;
        plugin_exit_imon();
        conf.reset();
    }
}

TEST_F(PluginImon, UnreachableImondIsTriedOnce)
{
    MessageCapture capture;
    // Names under .invalid are reserved and never resolve, so the failure does not depend on the
    // network.
    start_plugin("Plugin Imon {\n  Host 'nonexistent.invalid'\n}\n");
    for (int i = 0; i < 2; i++) {
        EXPECT_EQ(eval_text("imon('uptime')"), "");
        EXPECT_EQ(eval_text("imon::version()"), "");
        EXPECT_EQ(eval_text("imon::rates(1, 'in')"), "");
        EXPECT_EQ(eval_text("imon::quantity(1, 'in')"), "");
        EXPECT_EQ(eval_text("imon::status(1)"), "-1");
    }
    // Ten evaluations over five functions share one message: after the first failure the host is
    // not looked up again.
    EXPECT_EQ(capture.texts(), std::vector<std::string>{"nonexistent.invalid: host not found\n"});
}

TEST_F(PluginImon, BadSettingsTurnTheServiceOff)
{
    // A message that ends in a blank is completed with the path of the configuration file, which
    // is known only once the file is written. The port 65537 lies just above the 16-bit range and
    // would become 1 if it were cut to it.
    const struct {
        const char *config;
        const char *expr, *result;
        std::string message;
    } cases[] = {
        {"Plugin Imon {\n  Host\n}\n", "imon::status(1)", "-1", "[Imon] empty 'Host' entry in "},
        {"Plugin Imon {\n  Port 0\n}\n", "imon('x')", "", "[Imon] no valid port definition"},
        {"Plugin Telmon {\n  Host\n}\n", "imon::telmon('date')", "", "[Telmon] empty 'Host' entry in "},
        {"Plugin Telmon {\n  Port 65537\n}\n", "imon::telmon('date')", "", "[Telmon] no valid port definition"},
    };
    for (const auto &c : cases) {
        MessageCapture capture;
        start_plugin(c.config);
        // Evaluated twice, while the message may appear just once.
        EXPECT_EQ(eval_text(c.expr), c.result) << c.config;
        EXPECT_EQ(eval_text(c.expr), c.result) << c.config;
        std::string want = c.message;
        if (want.back() == ' ')
            want += conf->path();
        int n = 0;
        // Counts exact matches only, so other messages at start-up do not disturb the test.
        for (const auto &t : capture.texts(0))
            n += t == want;
        EXPECT_EQ(n, 1) << c.config;
        plugin_exit_imon();
        conf.reset();
    }
}

TEST_F(PluginImon, TelmondCallWithThePhoneBook)
{
    FakeServer s;
    // Every connection gets the same line, however often the plugin connects.
    s.serve_each([] { return std::string("2009-03-01 12:34:56 5551234 9876\n"); });
    s.start();
    FakeClock clock;
    start_plugin("Plugin Telmon {\n  Host '127.0.0.1'\n  Port " + std::to_string(s.port()) + "\n  Phonebook '" +
                 phonebook + "'\n}\n");
    // The number has an entry in the phone book and becomes "Office"; the msn has none, so msnname
    // falls back to "9876". An unknown field gives the empty string.
    const struct {
        const char *field, *text;
    } cases[] = {
        {"date", "01.03.2009"},
        {"time", "12:34:56"},
        {"number", "5551234"},
        {"msn", "9876"},
        {"name", "Office"},
        {"msnname", "9876"},
        {"other", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(eval_text(std::string("imon::telmon('") + c.field + "')"), c.text) << c.field;
    // fresh for a second after a store; the same answer again stores nothing, so it is asked each time
    int first = s.connections();
    EXPECT_GE(first, 1);
    clock.advance(1);
    eval_text("imon::telmon('date')");
    clock.advance(500);
    eval_text("imon::telmon('date')");
    // The clock has moved 501 ms since the answer was stored, which is still within the second.
    EXPECT_EQ(s.connections(), first);
    clock.advance(600);
    eval_text("imon::telmon('date')");
    eval_text("imon::telmon('date')");
    // At 1101 ms the answer has expired. It comes back unchanged and so does not renew the time of
    // the store, which makes both evaluations connect: two more in all.
    EXPECT_EQ(s.connections(), first + 2);
}

TEST_F(PluginImon, UnreachableTelmondStaysOff)
{
    MessageCapture capture;
    start_plugin("Plugin Telmon {\n  Host 'nonexistent.invalid'\n}\n");
    EXPECT_EQ(eval_text("imon::telmon('date')"), "");
    EXPECT_EQ(eval_text("imon::telmon('date')"), "");
    // The second evaluation adds no message, so the failed lookup is remembered for telmond too.
    EXPECT_EQ(capture.texts(), std::vector<std::string>{"nonexistent.invalid: host not found\n"});
}

}  // namespace
