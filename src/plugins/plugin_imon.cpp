/*
 * Queries two network services for the evaluator. Requests to imond share one connection that is
 * opened on first need and kept; each evaluation that has to ask sets a common deadline through
 * init(), sends a line, reads one reply and stores the result in a hash table. telmond is
 * connected anew for each query and sends its last call without being asked; the reply is split,
 * looked up in a phone book and stored in a second table. Each service is configured once, at its
 * first use, and failed connections are not tried again until the plugin's exit resets the state.
 */
#include "plugins/plugin_imon.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include "config/cfg.h"
#include "core/debug.h"
#include "core/qprintf.h"
#include "core/sysroot.h"
#include "expr/evaluator.h"
#include "hash/hash.h"
#include "plugins/helpers.h"
#include "plugins/netclient.h"

#define ANSWER_SIZE 8192
#define COMMAND_SIZE 256
#define WORD_SIZE 25
#define TELMON_SIZE 128

static const char *ImonSection = "Plugin:Imon";
static const char *TelmonSection = "Plugin:Telmon";

static char ihost[256], ipass[256], thost[256], phoneb[256];
static int iport = 5000, tport = 5001;
// milliseconds: an evaluation waits in the main loop, so each one ends by one deadline
// for the connection, the login and the answer; the older step settings bound their
// step within it
static int itimeout = 3000, iconnect_timeout = 3000, ireply_timeout = 3000;
static int ttimeout = 3000, tconnect_timeout = 3000, treply_timeout = 3000;
// Set by init() and read by send_command() and get_answer(), so init() has to run before any
// command is sent.
static long ideadline = 0;  // of the imond evaluation under way

static int imon_configured = 0;
static int telmon_configured = 0;
static int fd = -2;  // the one imond connection; -2 never tried, -1 failed
// Raised when the connection to imond fails. From then on the imon functions give their fallback
// where they would have to ask, so an absent server costs one wait and not one per evaluation.
static int err = 0;
// Uses the codes of fd, but returns to -2 after each query, as this connection is not kept.
static int telmond_fd = -2;
// The last telmond reply in full; an equal one is not split and looked up again.
static char oldanswer[TELMON_SIZE];
static char answer_buf[ANSWER_SIZE];
static HASH IMON, TELMON;
// Tell whether a table was created. The configured flags cannot, since a configuration may fail
// after creating its table.
static bool imon_table = false, telmon_table = false;

// size must be at least 1. Longer text is cut to size - 1 characters, and the result is terminated
// in either case.
static void copy_bounded(char *dest, size_t size, const char *src)
{
    size_t n = strnlen(src, size - 1);
    memcpy(dest, src, n);
    dest[n] = '\0';
}

// A string setting into a 256-byte field; false when it is empty.
static bool config_field(const char *section, const char *key, const char *defval, char *dest)
{
    char *value = cfg_get(section, key, defval);
    copy_bounded(dest, 256, value ? value : "");
    free(value);
    return dest[0] != '\0';
}

// Lookup and connection share one deadline, the connection being bounded by connect_ms as well.
// Returns an open socket that the caller must close, or -1 with nothing left open.
static int service_connect(const char *host, int port, long deadline, int connect_ms)
{
    struct in_addr addr;
    if (net_lookup(host, &addr, deadline) < 0) {
        message(0, "%s: host not found\n", host);
        return -1;
    }
    int sock = net_socket();
    if (sock < 0) {
        perror("socket");
        return -1;
    }
    // Commands are short single lines; without this option the system may hold one back to merge
    // it with later data.
    int one = 1;
    setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    if (net_connect_until(sock, &addr, port, net_step_deadline(deadline, connect_ms)) < 0) {
        // close() may change errno, which perror() is about to print.
        int e = errno;
        close(sock);
        errno = e;
        perror(host);
        return -1;
    }
    return sock;
}

// One command with CR LF, cut so that the line end always fits the 256-byte buffer.
static bool send_command(int sock, const char *command)
{
    char buf[COMMAND_SIZE];
    // At most 253 characters of the command are sent, which with CR LF makes 255 bytes. No
    // terminator is needed as the length is passed along.
    size_t n = strnlen(command, COMMAND_SIZE - 3);
    memcpy(buf, command, n);
    memcpy(buf + n, "\r\n", 2);
    return net_send_all(sock, buf, n + 2, ideadline) == 0;
}

// Drops what a reply that came after its time-out left behind, so answers stay in step.
static void drain(int sock)
{
    // MSG_DONTWAIT makes the loop end as soon as nothing is waiting. Without this step a late
    // reply would be taken as the answer to the next command.
    char junk[512];
    while (recv(sock, junk, sizeof(junk), MSG_DONTWAIT) > 0) {
    }
}

// Works in place and returns a pointer into reply, so the result lives as long as that buffer. "OK
// 5" gives "5"; a text that ends in "OK" gives the part before it; a bare "OK" is returned as it
// is. Anything else is no answer and gives null.
const char *imon_answer(char *reply)
{
    size_t len = strlen(reply);
    if (strncmp(reply, "OK ", 3) == 0)
        return reply + 3;
    if (len > 2 && strcmp(reply + len - 2, "OK") == 0) {
        reply[len - 2] = '\0';
        return reply;
    }
    if (strcmp(reply, "OK") == 0)
        return reply;
    return nullptr;
}

// One read of an imond reply; null for no answer (nothing came, an error, or no "OK").
static const char *get_answer(int sock)
{
    ssize_t n = net_recv(sock, answer_buf, ANSWER_SIZE - 1, net_step_deadline(ideadline, ireply_timeout));
    if (n <= 0)
        return nullptr;
    answer_buf[n] = '\0';
    // The line end must go first, since imon_answer() looks for "OK" at the very end: "OK\r\n"
    // would not be recognised. The first character is kept in any case.
    while (n > 1 && (answer_buf[n - 1] == '\r' || answer_buf[n - 1] == '\n'))
        answer_buf[--n] = '\0';
    return imon_answer(answer_buf);
}

// Needs an open fd and a running deadline. An empty string stands for a failed send and a missing
// or refused answer alike. The result is a copy, as the next reply overwrites answer_buf.
static std::string get_value(const char *command)
{
    drain(fd);
    if (!send_command(fd, command))
        return "";
    const char *answer = get_answer(fd);
    return answer ? answer : "";
}

// Begins an imond evaluation: its deadline, and the connection on first need.
static void init()
{
    // Renewed before the early return, because an evaluation on the open connection needs its own
    // deadline too.
    ideadline = net_now_ms() + itimeout;
    if (fd != -2)
        return;
    fd = service_connect(ihost, iport, ideadline, iconnect_timeout);
    if (fd < 0) {
        fd = -1;
        err++;
        return;
    }
    // The login comes before any other command and uses up part of the same deadline.
    if (ipass[0] != '\0') {
        char command[40];
        qprintf(command, sizeof(command), "pass %s", ipass);
        get_value(command);
        memset(command, 0, sizeof(command));
    }
}

// The outcome is remembered, so a bad setting is reported once and later calls get -1 at once.
static int configure_imon()
{
    if (imon_configured != 0)
        return imon_configured;
    hash_create(&IMON);
    imon_table = true;
    if (!config_field(ImonSection, "Host", "127.0.0.1", ihost)) {
        message(0, "[Imon] empty 'Host' entry in %s", cfg_source());
        return imon_configured = -1;
    }
    if (cfg_number(ImonSection, "Port", 5000, 1, 65536, &iport) < 0) {
        message(0, "[Imon] no valid port definition");
        return imon_configured = -1;
    }
    config_field(ImonSection, "Pass", "", ipass);
    net_timeouts(ImonSection, &itimeout, &iconnect_timeout, &ireply_timeout);
    return imon_configured = 1;
}

// Follows the pattern of configure_imon(), with a flag, table and time-outs of its own, so either
// service works when the other is misconfigured.
static int configure_telmon()
{
    if (telmon_configured != 0)
        return telmon_configured;
    hash_create(&TELMON);
    telmon_table = true;
    if (!config_field(TelmonSection, "Host", "127.0.0.1", thost)) {
        message(0, "[Telmon] empty 'Host' entry in %s", cfg_source());
        return telmon_configured = -1;
    }
    if (cfg_number(TelmonSection, "Port", 5001, 1, 65536, &tport) < 0) {
        message(0, "[Telmon] no valid port definition");
        return telmon_configured = -1;
    }
    config_field(TelmonSection, "Phonebook", "/etc/phonebook", phoneb);
    net_timeouts(TelmonSection, &ttimeout, &tconnect_timeout, &treply_timeout);
    return telmon_configured = 1;
}

// The first count words of text, each cut to WORD_SIZE - 1; how many there were.
static int split_words(const char *text, char words[][WORD_SIZE], int count)
{
    int n = 0;
    const char *p = text;
    while (n < count) {
        while (*p != '\0' && isspace((unsigned char)*p))
            p++;
        if (*p == '\0')
            break;
        size_t len = 0;
        while (p[len] != '\0' && !isspace((unsigned char)p[len]))
            len++;
        // Only the copy is cut; p moves on by the full length, or else the tail of a long word
        // would be taken as the next one.
        size_t keep = len < WORD_SIZE - 1 ? len : WORD_SIZE - 1;
        memcpy(words[n], p, keep);
        words[n][keep] = '\0';
        n++;
        p += len;
    }
    return n;
}

// Ages from 1 to window_ms count as fresh. The negative age of a missing key and an age of 0 both
// lead to a new query.
static bool fresh(HASH *hash, const char *key, int window_ms)
{
    int age = hash_age(hash, key);
    return age >= 1 && age <= window_ms;
}

static void set_stored(RESULT *result, HASH *hash, const char *key, const char *fallback)
{
    const char *value = hash_get(hash, key, nullptr);
    SetResult(&result, R_STRING, value ? value : fallback);
}

static void my_imon(RESULT *result, RESULT *arg1)
{
    const char *cmd = R2S(arg1);
    if (configure_imon() < 0) {
        SetResult(&result, R_STRING, "");
        return;
    }
    if (!fresh(&IMON, cmd, 500)) {
        init();
        if (err) {
            SetResult(&result, R_STRING, "");
            return;
        }
        // The command text is the key as well. An empty answer is stored too, so a command that
        // fails is not repeated at every evaluation.
        hash_put(&IMON, cmd, get_value(cmd).c_str());
    }
    set_stored(result, &IMON, cmd, "");
}

static void my_imon_version(RESULT *result)
{
    if (configure_imon() < 0) {
        SetResult(&result, R_STRING, "");
        return;
    }
    // The version has no time window: once stored, it is kept until the plugin's exit.
    if (hash_age(&IMON, "version") < 0) {
        init();
        if (err) {
            SetResult(&result, R_STRING, "");
            return;
        }
        std::string answer = get_value("version");
        // The first word of the answer is dropped: "3 2.1.0" is stored as "2.1.0". An answer
        // without a blank gives an empty version.
        size_t blank = answer.find(' ');
        hash_put(&IMON, "version", blank == std::string::npos ? "" : answer.c_str() + blank + 1);
    }
    set_stored(result, &IMON, "version", "");
}

static void my_imon_rates(RESULT *result, RESULT *arg1, RESULT *arg2)
{
    const char *channel = R2S(arg1);
    if (configure_imon() < 0) {
        SetResult(&result, R_STRING, "");
        return;
    }
    char in_key[128], out_key[128], key[128], command[COMMAND_SIZE];
    // One command brings both directions, and they are stored together, so the age of the "in"
    // entry speaks for both.
    qprintf(in_key, sizeof(in_key), "rate %s in", channel);
    if (!fresh(&IMON, in_key, 500)) {
        init();
        if (err) {
            SetResult(&result, R_STRING, "");
            return;
        }
        qprintf(command, sizeof(command), "rate %s", channel);
        char words[2][WORD_SIZE];
        // An incomplete answer stores nothing, so the next evaluation asks again instead of
        // waiting for the window to pass.
        if (split_words(get_value(command).c_str(), words, 2) < 2) {
            SetResult(&result, R_STRING, "");
            return;
        }
        qprintf(out_key, sizeof(out_key), "rate %s out", channel);
        hash_put(&IMON, in_key, words[0]);
        hash_put(&IMON, out_key, words[1]);
    }
    // The second argument is the last word of the key, so "in" or "out" picks the stored
    // direction; a key that is not in the table gives an empty text.
    qprintf(key, sizeof(key), "rate %s %s", channel, R2S(arg2));
    set_stored(result, &IMON, key, "");
}

static void my_imon_quantity(RESULT *result, RESULT *arg1, RESULT *arg2)
{
    const char *channel = R2S(arg1);
    if (configure_imon() < 0) {
        SetResult(&result, R_STRING, "");
        return;
    }
    char in_key[256], out_key[256], key[256], command[COMMAND_SIZE];
    qprintf(in_key, sizeof(in_key), "quantity %s in", channel);
    if (!fresh(&IMON, in_key, 500)) {
        init();
        if (err) {
            SetResult(&result, R_STRING, "");
            return;
        }
        qprintf(command, sizeof(command), "quantity %s", channel);
        char words[4][WORD_SIZE];
        // The answer holds two pairs, and the second word of each is stored: "0 1024 1 2048" gives
        // 1024 for in and 2048 for out. With fewer than four words nothing is stored.
        if (split_words(get_value(command).c_str(), words, 4) < 4) {
            SetResult(&result, R_STRING, "");
            return;
        }
        qprintf(out_key, sizeof(out_key), "quantity %s out", channel);
        hash_put(&IMON, in_key, words[1]);
        hash_put(&IMON, out_key, words[3]);
    }
    qprintf(key, sizeof(key), "quantity %s %s", channel, R2S(arg2));
    set_stored(result, &IMON, key, "");
}

static void my_imon_status(RESULT *result, RESULT *arg1)
{
    const char *channel = R2S(arg1);
    if (configure_imon() < 0) {
        SetResult(&result, R_STRING, "-1");
        return;
    }
    char key[256];
    // The key doubles as the command sent to imond.
    qprintf(key, sizeof(key), "status %s", channel);
    if (!fresh(&IMON, key, 500)) {
        init();
        if (err) {
            SetResult(&result, R_STRING, "-1");
            return;
        }
        char words[1][WORD_SIZE];
        if (split_words(get_value(key).c_str(), words, 1) < 1) {
            SetResult(&result, R_STRING, "-1");
            return;
        }
        // Results are numbers in text form: 1 for online in any letter case, 0 for any other word.
        // The -1 of the other paths means that the state is unknown.
        hash_put(&IMON, key, strcasecmp(words[0], "Online") == 0 ? "1" : "0");
    }
    set_stored(result, &IMON, key, "-1");
}

// Copies the next word of *p (cut to size - 1) into dest and moves *p past it.
static void next_word(const char **p, char *dest, size_t size)
{
    // At the end of the text dest becomes empty and *p stays on the terminator, so further calls
    // are allowed and give empty words too.
    while (**p != '\0' && isspace((unsigned char)**p))
        (*p)++;
    size_t len = 0;
    while ((*p)[len] != '\0' && !isspace((unsigned char)(*p)[len]))
        len++;
    size_t keep = len < size - 1 ? len : size - 1;
    memcpy(dest, *p, keep);
    dest[keep] = '\0';
    *p += len;
}

// The words are expected in the order date, time, number, msn. Missing ones leave their fields
// empty, so call is completely filled for any answer.
void imon_telmon_call(const char *answer, IMON_CALL *call)
{
    const char *p = answer;
    char date[11];
    next_word(&p, date, sizeof(date));
    next_word(&p, call->time, sizeof(call->time));
    next_word(&p, call->number, sizeof(call->number));
    next_word(&p, call->msn, sizeof(call->msn));

    // YYYY-MM-DD becomes DD.MM.YYYY; any other form is kept as it came
    if (strlen(date) == 10 && date[4] == '-' && date[7] == '-') {
        // Ending the text at both dashes leaves three strings in one buffer: "2003-04-17" becomes
        // "2003", "04" at offset 5 and "17" at offset 8, printed as 17.04.2003.
        date[4] = date[7] = '\0';
        qprintf(call->date, sizeof(call->date), "%s.%s.%s", date + 8, date + 5, date);
    } else {
        copy_bounded(call->date, sizeof(call->date), date);
    }
}

// Replaces number in place by the name from the phone book, cut to size - 1 characters. It stays
// as it is when the book cannot be opened or no line begins with it.
void imon_phonebook(const char *path, char *number, size_t size)
{
    size_t len = strlen(number);
    // an empty number would match the first entry
    if (len == 0)
        return;
    const char *why;
    FILE *file = plugin_open_user(sysroot_path(path).c_str(), &why);
    if (file == nullptr) {
        // a missing phone book is no error: the number stays
        if (why == plugin_not_regular)
            message(0, "[Telmon] phone book %s is %s", path, why);
        return;
    }
    char line[256];
    while (plugin_read_line(file, line, sizeof(line))) {
        if (line[0] == '#' || strncmp(line, number, len) != 0)
            continue;
        char *eq = strchr(line, '=');
        if (eq != nullptr) {
            // With number 5551234 the line "5551234=Office,x" gives "Office". Without a comma
            // strcspn() returns the length, and the write hits the terminator that is already
            // there.
            eq[strcspn(eq, ",")] = '\0';
            copy_bounded(number, size, eq + 1);
        }
        // The first line that begins with the number ends the search, even if it has no '='.
        break;
    }
    fclose(file);
}

// Refreshes the TELMON table if needed and reports no result: after a failure the caller finds the
// earlier values, or none. Once a connection has failed, no further one is tried.
static void parse_telmon()
{
    if (plugin_fresh(&TELMON, 1000) || telmond_fd == -1)
        return;
    long deadline = net_now_ms() + ttimeout;
    telmond_fd = service_connect(thost, tport, deadline, tconnect_timeout);
    if (telmond_fd < 0) {
        telmond_fd = -1;
        return;
    }

    char answer[TELMON_SIZE];
    ssize_t n = net_recv(telmond_fd, answer, TELMON_SIZE - 1, net_step_deadline(deadline, treply_timeout));
    // A time-out or error counts as an empty answer, which keeps the string functions below on
    // terminated text.
    answer[n > 0 ? n : 0] = '\0';

    if (n > 0 && strcmp(answer, oldanswer) != 0) {
        IMON_CALL call;
        imon_telmon_call(answer, &call);
        hash_put(&TELMON, "time", call.time);
        hash_put(&TELMON, "number", call.number);
        hash_put(&TELMON, "msn", call.msn);
        hash_put(&TELMON, "date", call.date);
        // The lookup overwrites the fields, so it must follow the storing of "number" and "msn". A
        // caller without an entry in the book appears under "name" with the number itself.
        imon_phonebook(phoneb, call.number, sizeof(call.number));
        imon_phonebook(phoneb, call.msn, sizeof(call.msn));
        hash_put(&TELMON, "name", call.number);
        hash_put(&TELMON, "msnname", call.msn);
    }
    close(telmond_fd);
    // -2 and not -1, so that the next query may connect again.
    telmond_fd = -2;
    copy_bounded(oldanswer, sizeof(oldanswer), answer);
}

static void my_imon_telmon(RESULT *result, RESULT *arg1)
{
    static const char *const fields[] = {"date", "time", "number", "msn", "name", "msnname"};
    if (configure_telmon() < 0) {
        SetResult(&result, R_STRING, "");
        return;
    }
    parse_telmon();
    const char *field = R2S(arg1);
    bool known = false;
    // Names are checked against the list first, so an unknown field gives an empty text without a
    // look into the table.
    for (const char *f : fields)
        known = known || strcmp(f, field) == 0;
    const char *value = known ? hash_get(&TELMON, field, nullptr) : nullptr;
    SetResult(&result, R_STRING, value ? value : "");
}

int plugin_init_imon()
{
    int rc = AddFunction("imon", my_imon);
    // The results are joined with |, so a nonzero one from any registration remains in rc.
    rc |= AddFunction("imon::version", my_imon_version);
    rc |= AddFunction("imon::rates", my_imon_rates);
    rc |= AddFunction("imon::quantity", my_imon_quantity);
    rc |= AddFunction("imon::status", my_imon_status);
    rc |= AddFunction("imon::telmon", my_imon_telmon);
    return rc;
}

void plugin_exit_imon()
{
    if (fd >= 0) {
        // no waiting at exit: the quit goes out if the socket takes it now
        ideadline = net_now_ms();
        // Must come before the close and after the deadline is set, as send_command() reads
        // ideadline.
        send_command(fd, "quit");
        close(fd);
    }
    // Each table is destroyed only if it was created, which depends on which functions were
    // evaluated.
    if (telmon_table)
        hash_destroy(&TELMON);
    if (imon_table)
        hash_destroy(&IMON);
    imon_table = telmon_table = false;
    memset(ipass, 0, sizeof(ipass));
    // From here on everything returns to its initial value, so that after a new init the first
    // evaluation configures and connects again. telmond_fd needs no close, since parse_telmon()
    // leaves no connection open.
    fd = -2;
    err = 0;
    telmond_fd = -2;
    oldanswer[0] = '\0';
    imon_configured = telmon_configured = 0;
    iport = 5000;
    tport = 5001;
    itimeout = iconnect_timeout = ireply_timeout = 3000;
    ttimeout = tconnect_timeout = treply_timeout = 3000;
}
