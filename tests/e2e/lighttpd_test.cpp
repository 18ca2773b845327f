// The transit client against a real lighttpd that the test starts on a free loopback
// port with a private configuration: a CGI script stands in for the departure service,
// so the replies come with lighttpd's own framing (chunked bodies, keep-alive).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>

#include "expr/evaluator.h"
#include "plugins/plugin_kvv.h"
#include "support/config_file.h"
#include "support/plugin_env.h"
#include "support/sim_session.h"
#include "support/worker_messages.h"

namespace {

// A fixed path, not a search through PATH: the test skips itself when no executable stands there.
const char *lighttpd_bin = "/usr/sbin/lighttpd";

// Replaces whatever the file held. The stream is a temporary, so it is flushed and closed at the
// end of the statement, and the server or the script can read the whole text right after the call.
void write_text(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// The fixture's body, without its status line and headers.
std::string body_of(const char *fixture)
{
    std::string page = read_file(std::string(VELMORA_FIXTURES) + "/kvv/" + fixture);
    // The fixtures must end their headers with a blank line made of bare newlines: a CRLF pair
    // ("\r\n\r\n") does not contain "\n\n" and would not be found here.
    return page.substr(page.find("\n\n") + 2);
}

// Binds a socket to port 0, which makes the kernel pick an unused port, and reads the choice back
// with getsockname. The socket is closed again so that lighttpd can bind the same number. A
// failure gives 0, which the caller asserts against.
int free_port()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(sa);
    if (bind(fd, (struct sockaddr *)&sa, sizeof(sa)) != 0 || getsockname(fd, (struct sockaddr *)&sa, &len) != 0)
        sa.sin_port = 0;
    close(fd);
    return ntohs(sa.sin_port);
}

// Tells whether something listens on the loopback port. The probe connects and closes without
// sending a request, so polling it does not run the CGI script.
bool accepts(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons((uint16_t)port);
    bool ok = connect(fd, (struct sockaddr *)&sa, sizeof(sa)) == 0;
    close(fd);
    return ok;
}

TEST(Lighttpd, TransitClientReadsTheDeparturesThroughARealServer)
{
    if (access(lighttpd_bin, X_OK) != 0)
        GTEST_SKIP() << "lighttpd is not installed (" << lighttpd_bin << "); .ci/deps.sh installs it";

    SimSession dir;  // only for its private directory and its clean-up
    std::string root = dir.dir() + "/root";
    mkdir(root.c_str(), 0700);
    mkdir((root + "/webfgi").c_str(), 0700);
    write_text(dir.dir() + "/form.html", body_of("form.http"));
    // the departures in two parts, cut inside the first row: lighttpd sends what the script
    // wrote so far and frames the page in chunks
    std::string page = body_of("departures.http");
    // Five characters into the name: part one ends in "Haupt" and part two starts with "bahnhof".
    // The client has to join the pieces across the script's pause before station(0) can come out
    // as "Hbf.".
    size_t cut = page.find("Hauptbahnhof") + 5;
    write_text(dir.dir() + "/part1.html", page.substr(0, cut));
    write_text(dir.dir() + "/part2.html", page.substr(cut));
    // the form and a cookie for the GET, the departures for the POST, whose body is kept
    write_text(root + "/webfgi/StopInfoInplace.aspx",
               "if [ \"$REQUEST_METHOD\" = POST ]; then\n"
               "  head -c \"$CONTENT_LENGTH\" > '" +
                   dir.dir() + "/posted'\n"
                               "  printf 'Content-Type: text/html\\r\\n\\r\\n'\n"
                               "  cat '" +
                   dir.dir() + "/part1.html'; sleep 0.2; cat '" + dir.dir() + "/part2.html'\n"
                                                                              "else\n"
                                                                              "  printf 'Set-Cookie: ASP.NET_SessionId=k4v5x2; path=/\\r\\nContent-Type: text/html\\r\\n\\r\\n'\n"
                                                                              "  cat '" +
                   dir.dir() + "/form.html'\n"
                               "fi\n");
    int port = free_port();
    ASSERT_GT(port, 0);
    // Scripts ending in .aspx are handed to /bin/sh as an argument, so the file written above
    // needs neither an execute bit nor an interpreter line.
    write_text(dir.dir() + "/lighttpd.conf",
               "server.document-root = \"" + root + "\"\n"
                                                    "server.bind = \"127.0.0.1\"\n"
                                                    "server.port = " +
                   std::to_string(port) + "\n"
                                          "server.modules = (\"mod_cgi\")\n"
                                          "cgi.assign = (\".aspx\" => \"/bin/sh\")\n"
                                          "server.stream-response-body = 2\n"
                                          "server.errorlog = \"" +
                   dir.dir() + "/error.log\"\n");
    // With -D lighttpd stays in the foreground, so the process id returned here is the server
    // itself and stop_process can end it below.
    pid_t server = spawn_process({lighttpd_bin, "-D", "-f", dir.dir() + "/lighttpd.conf"}, dir.dir() + "/lighttpd.out");
    ASSERT_GT(server, 0);
    ASSERT_TRUE(wait_until([&] { return accepts(port); }, 5000))
        << read_file(dir.dir() + "/lighttpd.out") << read_file(dir.dir() + "/error.log");

    // Declared outside the block so that it outlives the plugin and still holds the messages when
    // they are checked at the end.
    WorkerMessages msgs;
    {
        ConfigFile conf("Plugin KVV {\n  Host '127.0.0.1'\n  Port " + std::to_string(port) +
                        "\n  Refresh 60\n  Abbreviate 1\n}\n");
        plugin_init_kvv();
        // Asked before the wait, while no departures have arrived: a missing row reads as empty
        // text, and the wait below relies on that.
        EXPECT_EQ(eval_text("kvv::line(0)"), "");
        // Waits for the second row, not the first: it lies behind the cut, so text here shows that
        // the delayed part of the page came through too.
        EXPECT_TRUE(wait_until([] { return !eval_text("kvv::line(1)").empty(); }, 15000))
            << read_file(dir.dir() + "/error.log");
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
        // The script stores CONTENT_LENGTH bytes of the body before it answers, so the file is
        // complete once departures show. %2F is the escaped slash of the value a/b.
        EXPECT_EQ(read_file(dir.dir() + "/posted"), "x=a%2Fb");
        plugin_exit_kvv();
        DeleteFunctions();
    }
    // No message may mention a status; an empty list passes as well.
    for (const auto &t : msgs.texts())
        EXPECT_EQ(t.find("status"), std::string::npos) << t;
    // The 0 asks for an orderly exit of the server, within 3 s of being told to stop.
    EXPECT_EQ(stop_process(server, 3000), 0);
}

}  // namespace
