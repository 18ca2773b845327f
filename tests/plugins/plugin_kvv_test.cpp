/*
 * Checks a departure board client, from its string, page and HTTP parsers up to the complete
 * exchange with a local FakeServer. Some tests call the parsers directly on buffers. The PluginKvv
 * tests write a config, start the plugin and poll kvv:: expressions until a worker process has
 * fetched a form by GET, posted its field and cookie back and parsed the departures. The server
 * object comes first in these exchanges, because its port goes into the config. The last tests
 * follow the worker through failures and recovery and check that exit releases its IPC objects.
 */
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
#include "support/sim_session.h"
#include "support/worker_messages.h"

namespace {

std::string fixture(const char *name)
{
    return read_file(std::string(VELMORA_FIXTURES) + "/kvv/" + name);
}

// A copy of one board entry with std::string members, so that whole tables can be compared with ==
// and printed on a mismatch.
struct Row {
    std::string line, station;
    int time;
};

// Reads just the first shm.entries slots; the slots behind them may hold leftovers, which the page
// test plants on purpose.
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

// googletest finds this by argument-dependent lookup and uses it to show a Row in a failure
// message instead of its raw bytes.
void PrintTo(const Row &r, std::ostream *os)
{
    *os << "{" << r.line << ", " << r.station << ", " << r.time << "}";
}

TEST(KvvStation, ConversionSqueezesBlanksMapsUmlautsAndAbbreviates)
{
    // A two-byte UTF-8 character is first folded to Latin-1 and then mapped: for c3 bc the low two
    // bits of the lead byte give c0, c0 | bc is fc, and fc becomes f5. Leading blanks vanish and
    // inner runs shrink to one, but a single trailing blank stays. Each abbreviation applies to
    // the first match, so the second Hauptbahnhof is left whole.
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
        {"\xc0\x41z", 0, "Az"},               // lead byte with low bits 0: the next byte as it is
        {"\xc0\xc3\xbc", 0, "\xc3\xbc"},      // ... even when it looks like a lead byte itself
        {"ab\xc3", 0, "ab"},                  // a pair cut off by the end
        {"", 1, ""},
        {"   ", 0, ""},
    };
    for (const auto &c : cases) {
        char buf[64];
        // The conversion works in place, so each literal is copied into a writable buffer first.
        strcpy(buf, c.in);
        kvv_process_station_string(buf, c.abbreviate);
        EXPECT_STREQ(buf, c.out) << c.in;
    }
}

TEST(KvvPage, RowsAreLineStopAndTimeCellsAndOnlyFourAreKept)
{
    // The six-row page yields its first four rows. It also shows that the entity &uuml; is passed
    // through as text, while the encoded umlaut in the next row is converted. The error page sets
    // the error flag and has no rows.
    const struct {
        const char *page;
        int abbreviate;
        std::vector<Row> rows;
        int error;
    } cases[] = {
        {"departures.http", 1, {{"5", "Hbf.", 3}, {"S1", "Marktpl.", 0}}, 0},
        {"departures.http", 0, {{"5", "Hauptbahnhof", 3}, {"S1", "Marktplatz", 0}}, 0},
        {"six_rows.http", 1, {{"1", "Durlach Bhf.", 1}, {"2", "Gr&uuml;nwinkel", 2}, {"3", "Gr\xf5nwinkel", 3}, {"S41", "KA Ersatzv.", 14}}, 0},
        {"error.http", 0, {}, 1},
    };
    for (const auto &c : cases) {
        kvv_shm_t shm;
        // With this fill, entries starts as a huge count and error as nonzero, so the expected
        // values appear only if the parse resets both itself.
        memset(&shm, 0x55, sizeof(shm));  // whatever the previous parse left
        kvv_parse_page(fixture(c.page).c_str(), &shm, c.abbreviate);
        EXPECT_EQ(rows_of(shm), c.rows) << c.page;
        EXPECT_EQ(shm.error, c.error) << c.page;
    }
}

// A lineNum cell opens a row with an empty station and time -1, and the cells after it fill in
// that row. That is why a page cut off after the first cell still shows {1, "", -1}. Tag names and
// class values match in any case, blanks around the equals sign are allowed, and markup nested in
// a cell is dropped, which turns the span example into "Am Ring".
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
    // Held by the fixture so that the config outlives start_plugin and stays in place while the
    // plugin runs.
    std::unique_ptr<ConfigFile> conf;
    // Taken when the fixture is constructed, before the plugin starts, so that semaphore sets
    // which already exist on the host can be told from new ones.
    std::set<int> sems_before = ipc_semaphore_sets();

    // The body must end with a newline, because the closing brace is appended directly. The config
    // has to be in place before plugin_init_kvv runs.
    void start_plugin(const std::string &body)
    {
        conf = std::make_unique<ConfigFile>("Plugin KVV {\n" + body + "}\n");
        plugin_init_kvv();
    }
    // Some tests have already called plugin_exit_kvv themselves, so the plugin has to accept a
    // second exit here.
    void TearDown() override
    {
        plugin_exit_kvv();
        DeleteFunctions();
    }
    // Tests append further lines to this text. A Refresh added that way comes after the 60 given
    // here, and those tests rely on the later value taking effect.
    static std::string keys(int port, int abbreviate)
    {
        return "  Host '127.0.0.1'\n  Port " + std::to_string(port) + "\n  Refresh 60\n  Abbreviate " +
               std::to_string(abbreviate) + "\n";
    }
    // Waits (bounded) until the worker's first parse is visible.
    static bool parsed(const char *probe = "kvv::line(0)")
    {
        // 500 rounds of 10 ms limit the wait to about 5 seconds. The probe must be an expression
        // that is empty before the parse and not empty after it.
        for (int i = 0; i < 500; i++) {
            if (!eval_text(probe).empty())
                return true;
            struct timespec ts = {0, 10 * 1000000L};
            nanosleep(&ts, nullptr);
        }
        return false;
    }
};

// Scripts two separate connections, the first for the GET and the second for the POST. The whole
// script is queued before start() sets the server going.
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

    // The POST repeats the address of the GET and adds the cookie and the field taken from the
    // form. Its Content-Length counts the encoded body: x=a%2Fb is 7 bytes, as the slash takes
    // three.
    std::vector<std::string> requests = {
        "GET http://127.0.0.1/webfgi/StopInfoInplace.aspx?ID=89 HTTP/1.1\r\nHost: 127.0.0.1\r\n"
        "User-Agent: velmora - KVV plugin\r\n\r\n",
        "POST http://127.0.0.1/webfgi/StopInfoInplace.aspx?ID=89 HTTP/1.1\r\nHost: 127.0.0.1\r\n"
        "User-Agent: velmora - KVV plugin\r\nCookie: ASP.NET_SessionId=k4v5x2\r\n"
        "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 7\r\n\r\nx=a%2Fb",
    };
    EXPECT_EQ(s.received(), requests);

    // An index is cut to a whole number, so 1.9 reads row 1. Index 2 is a slot without a row,
    // while -1 and 4 lie outside the four slots; they all give empty text, or -1 from kvv::time.
    const struct {
        const char *expr, *text;
    } cases[] = {
        {"kvv::line(0)", "5"},
        {"kvv::station(0)", "Hbf."},
        {"kvv::time(0)", "3"},
        {"kvv::time_str(0)", "3"},
        {"kvv::line(1.9)", "S1"},
        {"kvv::station(1)", "Marktpl."},
        {"kvv::time(1)", "0"},
        {"kvv::time_str(1)", "0"},
        {"kvv::line(2)", ""},
        {"kvv::station(2)", ""},
        {"kvv::time(2)", "-1"},
        {"kvv::time_str(2)", ""},
        {"kvv::line(-1)", ""},
        {"kvv::station(4)", ""},
        {"kvv::time(-1)", "-1"},
        {"kvv::time(4)", "-1"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(eval_text(c.expr), c.text) << c.expr;
}

TEST_F(PluginKvv, PagesWithoutAbbreviationWithMoreRowsAndWithTheErrorText)
{
    const struct {
        const char *page;
        int abbreviate;
        // The expression that shows the parse is done. The error page has no line to wait for, but
        // its text appears as station 0.
        const char *probe;
        std::vector<std::pair<const char *, const char *>> results;
    } cases[] = {
        {"departures.http", 0, "kvv::line(0)", {{"kvv::station(0)", "Hauptbahnhof"}, {"kvv::station(1)", "Marktplatz"}}},
        {"six_rows.http", 1, "kvv::line(0)", {{"kvv::line(3)", "S41"}, {"kvv::station(3)", "KA Ersatzv."}, {"kvv::time(3)", "14"}, {"kvv::line(4)", ""}, {"kvv::time(5)", "-1"}}},
        {"error.http", 0, "kvv::station(0)", {{"kvv::station(0)", "Server Err"}, {"kvv::station(1)", ""}, {"kvv::line(0)", ""}, {"kvv::time(0)", "-1"}}},
    };
    for (const auto &c : cases) {
        FakeServer s;
        serve_exchange(s, fixture("form.http"), fixture(c.page));
        start_plugin(keys(s.port(), c.abbreviate));
        ASSERT_TRUE(parsed(c.probe)) << c.page;
        for (const auto &r : c.results)
            EXPECT_EQ(eval_text(r.first), r.second) << c.page << " " << r.first;
        // Stops the plugin while this round's server still exists and drops its config, so the
        // next round starts afresh with another port.
        plugin_exit_kvv();
        conf.reset();
    }
}

TEST_F(PluginKvv, CookieAtTheEndOfTheTextAndAnOverlongValueStayBounded)
{
    // The cookie is the last thing in the text, with no newline after it and extra blanks before
    // its value. The 300 slashes would grow to 900 bytes when encoded.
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
    // The encoded field stops at 512 bytes: 2 for x= and 170 * 3 = 510 for the slashes, so no %2F
    // is cut in half.
    for (int i = 0; i < 170; i++)
        body += "%2F";
    EXPECT_NE(post.find("\nCookie: tail=1\r\n"), std::string::npos) << post;
    EXPECT_NE(post.find("\nContent-Length: 512\r\n\r\nx=" + body), std::string::npos) << post;
    // The request has to end right after the body, with nothing behind the announced 512 bytes.
    EXPECT_EQ(post.substr(post.size() - body.size() - 2), "x=" + body);
}

TEST_F(PluginKvv, ProxyGetsTheConnectionAndTheServiceHostStaysInTheRequest)
{
    FakeServer s;
    serve_exchange(s, fixture("form.http"), fixture("departures.http"));
    MessageCapture capture;
    // Port belongs to the proxy here, as the connection goes to 127.0.0.1. Refresh and Abbreviate
    // are left out, so their defaults are reported.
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
    // rfind with position 0 is a starts-with test. The request line carries the full URL with the
    // service host, which tells the proxy where to go.
    EXPECT_EQ(s.received()[0].rfind("GET http://departures.example.org/webfgi/StopInfoInplace.aspx?ID=4711 "
                                    "HTTP/1.1\r\nHost: departures.example.org\r\n",
                                    0),
              0u);
}

TEST_F(PluginKvv, DefaultsAreReportedAndBadValuesKeepThem)
{
    MessageCapture capture;
    // 70000 is above the highest port, 65535, and "5)" is not a plain number, so both fall back to
    // their defaults, while the valid Abbreviate is taken.
    start_plugin("  Port 70000\n  Refresh 5)\n  Abbreviate 1\n");
    std::vector<std::string> texts = capture.texts(1);
    std::vector<std::string> kvv;
    // Keeps the plugin's own messages, so that other texts captured along with them do not upset
    // the comparison.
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

// The body of an HTTP response re-sent in chunks of n bytes, every other one with extensions.
std::string chunked(const std::string &response, size_t n)
{
    // Expects bare newlines between header and body. One of the two is kept to end the last header
    // line before Transfer-Encoding is added.
    size_t split = response.find("\n\n");
    std::string out = response.substr(0, split + 1) + "Transfer-Encoding: chunked\r\n\r\n";
    std::string body = response.substr(split + 2);
    // A 16-byte body with n = 7 becomes chunks of 7, 7 and 2 bytes, the second of them with an
    // extension after its size.
    for (size_t at = 0, i = 0; at < body.size(); at += n, i++) {
        std::string part = body.substr(at, n);
        char size[16];
        snprintf(size, sizeof(size), "%zX", part.size());
        out += std::string(size) + (i % 2 ? " ; x=1;y=\"a b\"" : "") + "\r\n" + part + "\r\n";
    }
    // The zero-size chunk ends the body, and the trailer after it must not show up in the decoded
    // text.
    return out + "0\r\nX-Trailer: 1\r\n\r\n";
}

TEST(KvvHttp, StatusLineIsCheckedAndChunkedBodiesAreDecodedInPlace)
{
    const std::string te = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    const std::string head = te.substr(0, te.size() - 2) + "\r\n";
    const struct {
        std::string in;
        // True means that the caller's buffer was full before the reply ended. A chunked body that
        // stops early then keeps its status instead of giving KVV_HTTP_TRUNCATED.
        bool cut;
        // Either the three-digit HTTP status or one of the KVV_HTTP_ codes. A size line without
        // hex digits, junk after the digits or data that runs past its chunk is a bad chunk; a
        // body without its closing zero chunk is truncated. A status of two or four digits counts
        // as no status line.
        int status;
        std::string out;  // the buffer afterwards
    } cases[] = {
        {"HTTP/1.1 200 OK\r\n\r\n5\r\nplain", false, 200, "HTTP/1.1 200 OK\r\n\r\n5\r\nplain"},
        {te + "5\r\nHello\r\n7;name=val\r\n, world\r\n0\r\n\r\n", false, 200, head + "Hello, world"},
        {"HTTP/1.0 203\ntransfer-encoding: gzip,  CHUNKED \n\na ; q=\"x;y\"\nabcdefghij\nB\r\nklmnopqrstu\n0\n", false,
         203, "HTTP/1.0 203\ntransfer-encoding: gzip,  CHUNKED \n\nabcdefghijklmnopqrstu"},
        {"HTTP/1.1 200 OK\r\nX-Transfer-Encoding: chunked\r\n\r\n3\r\nabc", false, 200,
         "HTTP/1.1 200 OK\r\nX-Transfer-Encoding: chunked\r\n\r\n3\r\nabc"},
        // a body that ends early: the server's fault fails, our full buffer keeps what came
        {te + "5\r\nHel", false, KVV_HTTP_TRUNCATED, head + "Hel"},
        {te + "5\r\nHel", true, 200, head + "Hel"},
        {te + "5\r\nHello\r\n", false, KVV_HTTP_TRUNCATED, head + "Hello"},
        {te + "5\r\nHello\r", false, KVV_HTTP_TRUNCATED, head + "Hello"},
        {te + "5", false, KVV_HTTP_TRUNCATED, head},
        {te, false, KVV_HTTP_TRUNCATED, head},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n", false, KVV_HTTP_TRUNCATED,
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n"},
        {te + "FFFFFFFFFFFFFFFFFFFFFFFF\r\nab", false, KVV_HTTP_TRUNCATED, head + "ab"},
        {te + "zz\r\nab\r\n0\r\n\r\n", false, KVV_HTTP_BAD_CHUNK, head},
        {te + "2x\r\nab\r\n0\r\n\r\n", false, KVV_HTTP_BAD_CHUNK, head},
        {te + "2\r\nabc\r\n0\r\n\r\n", false, KVV_HTTP_BAD_CHUNK, head + "ab"},
        {"HTTP/1.1 404 Not Found\r\nContent-Length: 3\r\n\r\nno!", false, 404,
         "HTTP/1.1 404 Not Found\r\nContent-Length: 3\r\n\r\nno!"},
        {"HTTP/1.1 500 Internal Server Error\r\n\r\n", false, 500, "HTTP/1.1 500 Internal Server Error\r\n\r\n"},
        {"HTTP/1.1 2000 OK\r\n\r\n", false, KVV_HTTP_NO_STATUS, "HTTP/1.1 2000 OK\r\n\r\n"},
        {"HTTP/1.1 20\r\n\r\n", false, KVV_HTTP_NO_STATUS, "HTTP/1.1 20\r\n\r\n"},
        {"<html><td class=\"lineNum\">", false, KVV_HTTP_NO_STATUS, "<html><td class=\"lineNum\">"},
        {"", false, KVV_HTTP_NO_STATUS, ""},
    };
    for (const auto &c : cases) {
        std::vector<char> buf(c.in.begin(), c.in.end());
        // The terminator is extra: the length passed below does not count it.
        buf.push_back('\0');
        EXPECT_EQ(kvv_http_decode(buf.data(), (int)c.in.size(), c.cut), c.status) << c.in;
        // This string ends at the first NUL, so the decoder must terminate the shortened text
        // itself, or the rest of the raw chunks would show here.
        EXPECT_EQ(std::string(buf.data()), c.out) << c.in;
    }
}

TEST_F(PluginKvv, ChunkedRepliesAreDecodedBeforeTheyAreRead)
{
    FakeServer s;
    // Chunks of 9 and 7 bytes are shorter than the tags and attributes in the pages, so size lines
    // fall in the middle of them and a search in the raw text would miss them.
    serve_exchange(s, chunked(fixture("form.http"), 9), chunked(fixture("departures.http"), 7));
    start_plugin(keys(s.port(), 1));
    ASSERT_TRUE(parsed());
    ASSERT_TRUE(s.wait_done(2000));
    ASSERT_EQ(s.received().size(), 2u);
    EXPECT_NE(s.received()[1].find("\r\nCookie: ASP.NET_SessionId=k4v5x2\r\n"), std::string::npos);
    EXPECT_EQ(s.received()[1].substr(s.received()[1].size() - 7), "x=a%2Fb");
    const struct {
        const char *expr, *text;
    } cases[] = {
        {"kvv::line(0)", "5"},
        {"kvv::station(0)", "Hbf."},
        {"kvv::time(0)", "3"},
        {"kvv::line(1)", "S1"},
        {"kvv::station(1)", "Marktpl."},
        {"kvv::time(1)", "0"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(eval_text(c.expr), c.text) << c.expr;
}

// The worker's pid, from its own message.
int worker_pid(const WorkerMessages &msgs)
{
    // The prefix is 29 characters long, so atoi starts at the pid. Without such a message the
    // result is -1, which the caller rejects.
    for (const auto &t : msgs.texts())
        if (t.rfind("[KVV] forked client with pid ", 0) == 0)
            return atoi(t.c_str() + 29);
    return -1;
}

TEST_F(PluginKvv, FailedExchangesEmptyTheBoardWithOneMessageUntilTheServiceAnswersAgain)
{
    // a good exchange, then a 500 for the GET, a 404 for the POST, a chunked page cut short
    const std::string form = fixture("form.http"), page = fixture("departures.http");
    // Keeping the first 200 bytes cuts off the end of the page together with the closing zero
    // chunk.
    const std::string truncated = chunked(page, 50).substr(0, 200);
    FakeServer s;
    const std::vector<std::string> replies = {
        form,
        page,
        "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n",
        form,
        "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n",
        form,
        truncated,
    };
    // The 500 ends its exchange after the GET, which shifts the parity: requests 0 and 1 succeed,
    // 2 fails, 3 and 4 fail at the POST, 5 and 6 at the cut page. From 7 on an odd number is
    // therefore a GET and gets the form, and 8, the ninth request, brings the page again.
    s.serve_requests([&](int n) { return n < (int)replies.size() ? replies[n] : (n % 2 ? form : page); });
    s.start();
    WorkerMessages msgs;
    start_plugin(keys(s.port(), 0) + "  Refresh 1\n");
    ASSERT_TRUE(parsed());
    EXPECT_EQ(eval_text("kvv::station(1)"), "Marktplatz");

    // A failed exchange clears the old rows rather than leaving outdated departures on the board.
    EXPECT_TRUE(wait_until([] { return eval_text("kvv::line(0)").empty(); }, 3000));
    EXPECT_EQ(eval_text("kvv::station(0)"), "");
    EXPECT_EQ(eval_text("kvv::time(0)"), "-1");
    EXPECT_TRUE(msgs.wait_for("[KVV] Server/proxy answered with status 500", 1, 100));

    // the 404 and the cut page are failures too: the service is back only at the ninth request
    ASSERT_TRUE(msgs.wait_for("[KVV] Server answers again", 1, 20000));
    // The worker keeps polling, so further connections may have been made by now; nine is the
    // minimum.
    EXPECT_GE(s.connections(), 9);
    EXPECT_TRUE(parsed());
    EXPECT_EQ(eval_text("kvv::station(1)"), "Marktplatz");
    // The three words cover the different kinds of failure message. Three exchanges fail in a row,
    // but just the first one is reported until the service answers again.
    int failures = 0;
    for (const auto &t : msgs.texts())
        if (t.find("status") != std::string::npos || t.find("chunked") != std::string::npos ||
            t.find("reply") != std::string::npos)
            failures++;
    EXPECT_EQ(failures, 1);
    EXPECT_EQ(msgs.count("[KVV] Server answers again"), 1);
}

TEST_F(PluginKvv, RefusedConnectionsAreRetriedQuietlyAndExitLeavesNothingBehind)
{
    FakeServer s(false);  // bound but not listening: every connection is refused
    // Collects the messages of the worker process too, and is set up before the plugin starts so
    // that the first ones are not missed.
    WorkerMessages msgs;
    start_plugin(keys(s.port(), 0) + "  Refresh 0\n");
    EXPECT_EQ(eval_text("kvv::line(0)"), "");
    ASSERT_TRUE(msgs.wait_for("[KVV] Error accessing server/proxy: Connection refused", 1, 3000));
    int worker = worker_pid(msgs);
    ASSERT_GT(worker, 0);

    // at least one more try, still refused: no second message, and the worker lives on
    struct timespec ts = {4, 0};
    nanosleep(&ts, nullptr);
    EXPECT_EQ(msgs.count("[KVV] Error accessing server/proxy: Connection refused"), 1);
    EXPECT_EQ(msgs.count("thread plugin_kvv ended."), 0);
    EXPECT_TRUE(process_alive(worker));
    EXPECT_EQ(eval_text("kvv::time(0)"), "-1");

    // The socket was bound from the start, so listening now opens the same port that the worker
    // has been trying.
    s.listen();
    const std::string form = fixture("form.http"), page = fixture("departures.http");
    // No GET has been answered with an error here, so even numbers are GETs and odd ones POSTs.
    s.serve_requests([&](int n) { return n % 2 ? page : form; });
    s.start();
    ASSERT_TRUE(parsed());
    EXPECT_EQ(msgs.count("[KVV] Server answers again"), 1);
    // Still a single start message: the worker that was refused has recovered, and no second one
    // was created.
    EXPECT_EQ(msgs.count("[KVV] creating client thread"), 1);

    std::vector<int> segs = ipc_segments_created_by(getpid());
    EXPECT_EQ(segs.size(), 1u);
    std::vector<int> ours;
    // A set counts as the plugin's if it is new since the fixture was built and was last operated
    // on by this process or the worker. Sets made meanwhile by other programs are left out.
    for (int id : ipc_semaphore_sets())
        if (!sems_before.count(id) && (ipc_semaphore_last_pid(id) == getpid() || ipc_semaphore_last_pid(id) == worker))
            ours.push_back(id);
    EXPECT_EQ(ours.size(), 1u);

    // Called here rather than left to TearDown, so that the checks below see the state after exit:
    // segment and semaphores removed, and the worker gone as a child process.
    plugin_exit_kvv();
    EXPECT_TRUE(ipc_segments_created_by(getpid()).empty());
    for (int id : ours)
        EXPECT_FALSE(ipc_semaphore_exists(id));
    EXPECT_TRUE(no_children_left());
}

}  // namespace
