#include "plugins/plugin_kvv.h"

#include <arpa/inet.h>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <netinet/in.h>
#include <set>
#include <string>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "expr/evaluator.h"
#include "support/config_file.h"
#include "support/fake_server.h"
#include "support/ipc_check.h"
#include "support/messages.h"
#include "support/plugin_env.h"
#include "support/worker_messages.h"

namespace {

std::string fixture(const char *name)
{
    return read_file(std::string(VELMORA_FIXTURES) + "/kvv/" + name);
}

struct Row {
    std::string line, station;
    int time;
};

std::vector<Row> rows_of(const kvv_shm_t &shm)
{
    std::vector<Row> rows;
    for (int i = 0; i < shm.entries; i++)
        rows.push_back({shm.entry[i].line, shm.entry[i].station, shm.entry[i].time});
    return rows;
}

bool operator==(const Row &a, const Row &b)
{
    return a.line == b.line && a.station == b.station && a.time == b.time;
}

void PrintTo(const Row &r, std::ostream *os)
{
    *os << "{" << r.line << ", " << r.station << ", " << r.time << "}";
}

TEST(KvvStation, ConversionSqueezesBlanksMapsUmlautsAndAbbreviates)
{
    const struct {
        const char *in;
        int abbreviate;
        const char *out;
    } cases[] = {
        {"  Wort   Bahnhof", 1, "Wort Bhf."},
        {"  Wort   Bahnhof", 0, "Wort Bahnhof"},
        {"Karlsruhe  Marktplatz ", 0, "Karlsruhe Marktplatz "},
        {"Karlsruhe Marktplatz", 1, "KA Marktpl."},
        {"Hauptbahnhof Hauptbahnhof", 1, "Hbf. Hauptbahnhof"},
        {"Schienenersatzverkehr", 1, "Ersatzv."},
        {"Gr\xc3\xbcnwinkel", 0, "Gr\xf5nwinkel"},
        {"\xc3\xa4\xc3\x9f\xc3\xb6\xc3\xbc\xc3\x84", 0, "\xe1\xe2\xef\xf5\xc4"},
        {"\xe4\xf6\xfc", 0, "\xe1\xef\xf5"},  // Latin-1 already
        {"\xc0\x41z", 0, "Az"},         // lead byte with low bits 0: the next byte as it is
        {"\xc0\xc3\xbc", 0, "\xc3\xbc"}, // ... even when it looks like a lead byte itself
        {"ab\xc3", 0, "ab"},             // a pair cut off by the end
        {"", 1, ""},
        {"   ", 0, ""},
    };
    for (const auto &c : cases) {
        char buf[64];
        strcpy(buf, c.in);
        kvv_process_station_string(buf, c.abbreviate);
        EXPECT_STREQ(buf, c.out) << c.in;
    }
}

TEST(KvvPage, RowsAreLineStopAndTimeCellsAndOnlyFourAreKept)
{
    const struct {
        const char *page;
        int abbreviate;
        std::vector<Row> rows;
        int error;
    } cases[] = {
        {"departures.http", 1, {{"5", "Hbf.", 3}, {"S1", "Marktpl.", 0}}, 0},
        {"departures.http", 0, {{"5", "Hauptbahnhof", 3}, {"S1", "Marktplatz", 0}}, 0},
        {"six_rows.http", 1, {{"1", "Durlach Bhf.", 1}, {"2", "Gr&uuml;nwinkel", 2}, {"3", "Gr\xf5nwinkel", 3},
                              {"S41", "KA Ersatzv.", 14}}, 0},
        {"error.http", 0, {}, 1},
    };
    for (const auto &c : cases) {
        kvv_shm_t shm;
        memset(&shm, 0x55, sizeof(shm));  // whatever the previous parse left
        kvv_parse_page(fixture(c.page).c_str(), &shm, c.abbreviate);
        EXPECT_EQ(rows_of(shm), c.rows) << c.page;
        EXPECT_EQ(shm.error, c.error) << c.page;
    }
}

TEST(KvvPage, MarkupCornersAndCuts)
{
    const struct {
        const char *page;
        std::vector<Row> rows;
    } cases[] = {
        // names and times before any row are dropped; a row without time keeps -1
        {"<td class=\"stopname\">Nowhere</td><td x=\"1\">4</td>"
         "<td class=\"lineNum\">7</td>",
         {{"7", "", -1}}},
        // the line is cut to 8 characters; a time cell without digits gives 0
        {"<td class=\"lineNum\">123456789AB</td><td class=\"stopname\">A</td><td class=\"t\">--</td>",
         {{"12345678", "A", 0}}},
        // elements without attributes, other classes and tags that merely begin with td are skipped
        {"<td>x</td><tdx class=\"lineNum\">9</tdx><td  class=\"lineNum\">8</td>"
         "<TD class = \"StopName\"><span>Am</span> Ring</TD><td class=\"time\">Sofort!</td>",
         {{"8", "Am Ring", 0}}},
        // the stop cell text is cut at 31 bytes
        {"<td class=\"lineNum\">1</td><td class=\"stopname\">0123456789012345678901234567890123456789</td>"
         "<td class=\"time\">2</td>",
         {{"1", "0123456789012345678901234567890", 2}}},
        // unterminated markup ends the parse quietly
        {"<td class=\"lineNum\">1</td><td class=\"stopname", {{"1", "", -1}}},
        {"<td class=\"lineNum\">1", {{"1", "", -1}}},
        {"<td ", {}},
        {"", {}},
    };
    for (const auto &c : cases) {
        kvv_shm_t shm;
        memset(&shm, 0, sizeof(shm));
        kvv_parse_page(c.page, &shm, 0);
        EXPECT_EQ(rows_of(shm), c.rows) << c.page;
    }
}

// The whole client: a fake service serves the form and then the departures.
struct PluginKvv : ::testing::Test {
    std::unique_ptr<ConfigFile> conf;
    std::set<int> sems_before = ipc_semaphore_sets();

    void start_plugin(const std::string &body)
    {
        conf = std::make_unique<ConfigFile>("Plugin KVV {\n" + body + "}\n");
        plugin_init_kvv();
    }
    void TearDown() override
    {
        plugin_exit_kvv();
        DeleteFunctions();
    }
    static std::string keys(int port, int abbreviate)
    {
        return "  Host '127.0.0.1'\n  Port " + std::to_string(port) + "\n  Refresh 60\n  Abbreviate " +
               std::to_string(abbreviate) + "\n";
    }
    // Waits (bounded) until the worker's first parse is visible.
    static bool parsed(const char *probe = "kvv::line(0)")
    {
        for (int i = 0; i < 500; i++) {
            if (!eval_text(probe).empty())
                return true;
            struct timespec ts = {0, 10 * 1000000L};
            nanosleep(&ts, nullptr);
        }
        return false;
    }
};

void serve_exchange(FakeServer &s, const std::string &form, const std::string &page)
{
    s.accept().read_request().send(form).close().accept().read_request().send(page).close();
    s.start();
}

TEST_F(PluginKvv, ExchangeSendsBothRequestsByteForByteAndShowsTheRows)
{
    FakeServer s;
    serve_exchange(s, fixture("form.http"), fixture("departures.http"));
    start_plugin(keys(s.port(), 1) + "  StationID '89'\n");
    EXPECT_EQ(eval_text("kvv::line(0)"), "");  // nothing before the first parse
    ASSERT_TRUE(parsed());
    ASSERT_TRUE(s.wait_done(2000));

    std::vector<std::string> requests = {
        "GET http://127.0.0.1/webfgi/StopInfoInplace.aspx?ID=89 HTTP/1.1\nHost: 127.0.0.1\n"
        "User-Agent: velmora - KVV plugin\n\n",
        "POST http://127.0.0.1/webfgi/StopInfoInplace.aspx?ID=89 HTTP/1.1\nHost: 127.0.0.1\n"
        "User-Agent: velmora - KVV plugin\nCookie: ASP.NET_SessionId=k4v5x2\n"
        "Content-Type: application/x-www-form-urlencoded\nContent-Length: 7\n\nx=a%2Fb",
    };
    EXPECT_EQ(s.received(), requests);

    const struct {
        const char *expr, *text;
    } cases[] = {
        {"kvv::line(0)", "5"},    {"kvv::station(0)", "Hbf."},    {"kvv::time(0)", "3"},   {"kvv::time_str(0)", "3"},
        {"kvv::line(1.9)", "S1"}, {"kvv::station(1)", "Marktpl."}, {"kvv::time(1)", "0"},   {"kvv::time_str(1)", "0"},
        {"kvv::line(2)", ""},     {"kvv::station(2)", ""},         {"kvv::time(2)", "-1"},  {"kvv::time_str(2)", ""},
        {"kvv::line(-1)", ""},    {"kvv::station(4)", ""},         {"kvv::time(-1)", "-1"}, {"kvv::time(4)", "-1"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(eval_text(c.expr), c.text) << c.expr;
}

TEST_F(PluginKvv, PagesWithoutAbbreviationWithMoreRowsAndWithTheErrorText)
{
    const struct {
        const char *page;
        int abbreviate;
        const char *probe;
        std::vector<std::pair<const char *, const char *>> results;
    } cases[] = {
        {"departures.http", 0, "kvv::line(0)", {{"kvv::station(0)", "Hauptbahnhof"}, {"kvv::station(1)", "Marktplatz"}}},
        {"six_rows.http", 1, "kvv::line(0)",
         {{"kvv::line(3)", "S41"}, {"kvv::station(3)", "KA Ersatzv."}, {"kvv::time(3)", "14"}, {"kvv::line(4)", ""},
          {"kvv::time(5)", "-1"}}},
        {"error.http", 0, "kvv::station(0)",
         {{"kvv::station(0)", "Server Err"}, {"kvv::station(1)", ""}, {"kvv::line(0)", ""}, {"kvv::time(0)", "-1"}}},
    };
    for (const auto &c : cases) {
        FakeServer s;
        serve_exchange(s, fixture("form.http"), fixture(c.page));
        start_plugin(keys(s.port(), c.abbreviate));
        ASSERT_TRUE(parsed(c.probe)) << c.page;
        for (const auto &r : c.results)
            EXPECT_EQ(eval_text(r.first), r.second) << c.page << " " << r.first;
        plugin_exit_kvv();
        conf.reset();
    }
}

TEST_F(PluginKvv, CookieAtTheEndOfTheTextAndAnOverlongValueStayBounded)
{
    std::string form = "HTTP/1.1 200 OK\n\n<input name=\"x\" value=\"" + std::string(300, '/') +
                       "\">\nSet-Cookie:   tail=1";
    FakeServer s;
    serve_exchange(s, form, fixture("departures.http"));
    start_plugin(keys(s.port(), 0));
    ASSERT_TRUE(parsed());
    ASSERT_TRUE(s.wait_done(2000));
    ASSERT_EQ(s.received().size(), 2u);
    std::string post = s.received()[1];
    std::string body;
    for (int i = 0; i < 170; i++)
        body += "%2F";
    EXPECT_NE(post.find("\nCookie: tail=1\n"), std::string::npos) << post;
    EXPECT_NE(post.find("\nContent-Length: 512\n\nx=" + body), std::string::npos) << post;
    EXPECT_EQ(post.substr(post.size() - body.size() - 2), "x=" + body);
}

TEST_F(PluginKvv, ProxyGetsTheConnectionAndTheServiceHostStaysInTheRequest)
{
    FakeServer s;
    serve_exchange(s, fixture("form.http"), fixture("departures.http"));
    MessageCapture capture;
    start_plugin("  Host 'departures.example.org'\n  Proxy '127.0.0.1'\n  Port " + std::to_string(s.port()) +
                 "\n  StationID '4711'\n");
    std::vector<std::string> want = {
        "[KVV] Using station 4711",
        "[KVV] Using proxy \"127.0.0.1\"",
        "[KVV] Using port " + std::to_string(s.port()),
        "[KVV] Using default refresh interval of 60 seconds",
        "[KVV] Default abbreviation setting: off",
    };
    EXPECT_EQ(capture.texts(), want);
    ASSERT_TRUE(parsed());
    ASSERT_FALSE(s.received().empty());
    EXPECT_EQ(s.received()[0].rfind("GET http://departures.example.org/webfgi/StopInfoInplace.aspx?ID=4711 "
                                    "HTTP/1.1\nHost: departures.example.org\n",
                                    0),
              0u);
}

TEST_F(PluginKvv, DefaultsAreReportedAndBadValuesKeepThem)
{
    MessageCapture capture;
    start_plugin("  Port 70000\n  Refresh 5)\n  Abbreviate 1\n");
    std::vector<std::string> texts = capture.texts(1);
    std::vector<std::string> kvv;
    for (const auto &t : texts)
        if (t.rfind("[KVV]", 0) == 0)
            kvv.push_back(t);
    std::vector<std::string> want = {
        "[KVV] Using station 89",
        "[KVV] Using default port 80",
        "[KVV] Using default refresh interval of 60 seconds",
        "[KVV] Abbreviation enabled: on",
    };
    EXPECT_EQ(kvv, want);
}

TEST_F(PluginKvv, UnreachableServiceEndsTheWorkerAndExitLeavesNothingBehind)
{
    // a port nobody listens on: bind one, then close it
    int l = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in sa;
    memset(&sa, 0, sizeof(sa));
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(l, (struct sockaddr *)&sa, sizeof(sa)), 0);
    socklen_t len = sizeof(sa);
    getsockname(l, (struct sockaddr *)&sa, &len);
    close(l);

    WorkerMessages msgs;
    start_plugin(keys(ntohs(sa.sin_port), 0));
    EXPECT_EQ(eval_text("kvv::line(0)"), "");
    EXPECT_TRUE(msgs.wait_for("thread plugin_kvv ended.", 1, 3000));
    EXPECT_EQ(msgs.count("[KVV] Error accessing server/proxy: Connection refused"), 1);
    EXPECT_EQ(msgs.count("[KVV] creating client thread"), 1);
    EXPECT_EQ(eval_text("kvv::line(0)"), "");
    EXPECT_EQ(eval_text("kvv::time(0)"), "-1");

    std::vector<int> segs = ipc_segments_created_by(getpid());
    EXPECT_EQ(segs.size(), 1u);
    std::vector<int> ours;
    for (int id : ipc_semaphore_sets())
        if (!sems_before.count(id) && ipc_semaphore_last_pid(id) == getpid())
            ours.push_back(id);
    EXPECT_EQ(ours.size(), 1u);

    plugin_exit_kvv();
    EXPECT_TRUE(ipc_segments_created_by(getpid()).empty());
    for (int id : ours)
        EXPECT_FALSE(ipc_semaphore_exists(id));
    EXPECT_TRUE(no_children_left());
}

}  // namespace
