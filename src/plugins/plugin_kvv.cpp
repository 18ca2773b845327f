/*
 * Fetches the next departures of one stop from a web page and offers them as four expression
 * functions. The first evaluation starts a worker, which GETs a form, POSTs the form's first input
 * back with the cookie, and parses the answer into a shared table of at most four rows. The
 * functions copy a row from that table under the mutex, so they do not wait for the network. The
 * worker takes its settings from static variables, so configure_kvv must run before it starts. A
 * failed exchange empties the table, and plugin_exit_kvv stops the worker before it releases what
 * the worker used.
 */
#include "plugins/plugin_kvv.h"

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "config/cfg.h"
#include "core/debug.h"
#include "core/thread.h"
#include "expr/evaluator.h"
#include "plugins/helpers.h"
#include "plugins/netclient.h"

#define REQUEST_SIZE 1024
#define RESPONSE_SIZE 8192
#define VALUE_SIZE 512
#define COOKIE_SIZE 512
#define CELL_SIZE 32

static const char *Section = "Plugin:KVV";
// a placeholder: the departure service's real host is set with the key Host
static const char *default_host = "departures.example.org";
static const char *error_text = "Die Daten konnten nicht abgefragt werden.";

// Heap strings owned by this plugin: configure_kvv sets them, plugin_exit_kvv frees them, and
// proxy_name stays null without a Proxy key.
static char *station_id = nullptr;
static char *proxy_name = nullptr;
static char *host_name = nullptr;
static int port = 80;
static int refresh = 60;
static int abbreviate = 0;

// Set at the first start attempt, also when that fails, so that the worker is not started twice.
static int initialized = 0;
static int shm_failed = 0;
static int shmid = -1;
static kvv_shm_t *shm = nullptr;
static int mutex = -1;
static int pid = -1;

// the shortest pause before a failed exchange is tried again, in seconds
static const int retry_seconds = 3;

static void sleep_seconds(int seconds)
{
    struct timespec ts = {seconds, 0};
    // nanosleep writes the remaining time back into ts, so a signal does not shorten the pause.
    while (nanosleep(&ts, &ts) < 0 && errno == EINTR) {
    }
}

// The attribute text of the first element "<name " at or after text: its offset and
// length (to the next '>' or the end); -1 when there is none.
static int get_element(const char *text, const char *name, int *offset)
{
    size_t len = strlen(name);
    for (const char *p = strchr(text, '<'); p != nullptr; p = strchr(p + 1, '<')) {
        const char *q = p + 1;
        while (*q == ' ' || *q == '\t')
            q++;
        // The blank after the name is required: "<td class=..." matches, while "<td>", "</td>" and
        // "<tdx " do not.
        if (strncasecmp(q, name, len) != 0 || q[len] != ' ')
            continue;
        const char *attr = q + len + 1;
        const char *end = strchr(attr, '>');
        *offset = (int)(attr - text);
        return end ? (int)(end - attr) : (int)strlen(attr);
    }
    return -1;
}

// The value of attribute name="..." within one element: its offset and length; -1 none.
static int get_attrib(const char *text, const char *name, int *offset)
{
    size_t len = strlen(name);
    for (const char *p = text; *p != '\0' && *p != '>'; p++) {
        if (strncasecmp(p, name, len) != 0)
            continue;
        const char *q = p + len;
        while (*q == ' ' || *q == '\t')
            q++;
        if (*q != '=')
            continue;
        q++;
        while (*q == ' ' || *q == '\t')
            q++;
        if (*q != '"')
            continue;
        q++;
        const char *end = strchr(q, '"');
        if (end == nullptr)
            return -1;
        *offset = (int)(q - text);
        return (int)(end - q);
    }
    return -1;
}

// The text of a cell without its markup, up to the closing element, cut to size - 1.
static void get_text(const char *text, const char *closing, char *dest, size_t size)
{
    // Two flags track the position: markup is set between '<' and '>', closing_mode after a '/'
    // inside it. In "<b>S1</b></td>" the text S1 is kept, "</b>" is passed over, and "td" after
    // the slash stops the copy.
    size_t n = 0;
    size_t len = strlen(closing);
    bool markup = false;
    bool closing_mode = false;
    for (const char *p = text; *p != '\0'; p++) {
        if (!markup) {
            if (*p == '<')
                markup = true;
            else if (n + 1 < size)
                dest[n++] = *p;
        } else if (*p == '>') {
            markup = false;
            closing_mode = false;
        } else if (*p == '/') {
            closing_mode = true;
        } else if (closing_mode && strncasecmp(p, closing, len) == 0) {
            break;
        }
    }
    dest[n] = '\0';
}

// Just past the '>' that ends the element containing p, or the end of the text.
static const char *past_element(const char *p)
{
    const char *end = strchr(p, '>');
    return end ? end + 1 : p + strlen(p);
}

static int first_number(const char *text)
{
    while (*text != '\0' && (*text < '0' || *text > '9'))
        text++;
    // Without a digit strtol sees the empty rest and gives 0; "in 12 min" gives 12, and larger
    // values stop at the top of int.
    long n = strtol(text, nullptr, 10);
    return n > 2147483647L ? 2147483647 : (int)n;
}

static void copy_bounded(char *dest, size_t size, const char *src)
{
    size_t n = strnlen(src, size - 1);
    memcpy(dest, src, n);
    dest[n] = '\0';
}

// Works in place, which is possible because each step keeps or shortens the text: first the
// conversion to Latin-1, then blanks and display codes, then the abbreviations. The order matters,
// since the umlauts are recognized by their Latin-1 bytes.
void kvv_process_station_string(char *text, int abbreviate)
{
    // Each abbreviation is shorter than its full form, which the in-place replacement relies on.
    // The match is case-sensitive, so the "Bahnhof" row does not touch "Hauptbahnhof".
    static const struct {
        const char *full, *abbrev;
    } abbreviations[] = {
        {"Hauptbahnhof", "Hbf."},
        {"Bahnhof", "Bhf."},
        {"Karlsruhe", "KA"},
        {"Schienenersatzverkehr", "Ersatzv."},
        {"Marktplatz", "Marktpl."},
    };

    // two-byte UTF-8 sequences to Latin-1; writing never overtakes reading
    unsigned char *r = (unsigned char *)text;
    unsigned char *w = r;
    while (*r != '\0') {
        unsigned char c = *r++;
        if ((c & 0xE0) != 0xC0) {
            *w++ = c;
            continue;
        }
        // A lead byte at the very end, which the cut to the cell size can leave, is dropped.
        if (*r == '\0')
            break;
        // The low two bits of the lead byte become the top bits of the result: C3 A4 gives (3 <<
        // 6) | 0x24 = 0xE4, the Latin-1 a umlaut.
        unsigned bits = c & 0x03;
        *w++ = bits ? (unsigned char)((bits << 6) | (*r & 0x3F)) : *r;
        r++;
    }
    *w = '\0';

    // blanks squeezed, umlauts to their codes in the HD44780 ROM
    r = w = (unsigned char *)text;
    bool leading = true, blank = false;
    for (; *r != '\0'; r++) {
        unsigned char c = *r;
        if (c == ' ') {
            if (!leading && !blank)
                *w++ = ' ';
            blank = true;
            continue;
        }
        leading = blank = false;
        switch (c) {
        case 0xE4: c = 0xE1; break;
        case 0xDF: c = 0xE2; break;
        case 0xF6: c = 0xEF; break;
        case 0xFC: c = 0xF5; break;
        }
        *w++ = c;
    }
    *w = '\0';

    if (!abbreviate)
        return;
    for (const auto &a : abbreviations) {
        char *p = strstr(text, a.full);
        if (p == nullptr)
            continue;
        size_t full = strlen(a.full), abbrev = strlen(a.abbrev);
        // The short form is written over the start of the long one before the tail moves up; since
        // it is shorter, the tail is still intact. Only the first occurrence is replaced.
        memcpy(p, a.abbrev, abbrev);
        memmove(p + abbrev, p + full, strlen(p + full) + 1);
    }
}

// Walks the td elements as a small state machine: a line-number cell opens a row, a stop-name cell
// fills its station, and the next td with attributes gives the minutes. The caller holds the
// mutex, as the table is reset and filled in place.
void kvv_parse_page(const char *page, kvv_shm_t *shm, int abbreviate)
{
    shm->entries = 0;
    if (strstr(page, error_text) != nullptr) {
        message(1, "[KVV] Server returned error!");
        shm->error = 1;
    } else {
        shm->error = 0;
    }

    bool last_was_stop = false, overflow = false;
    const char *pos = page;
    for (;;) {
        int offset;
        int len = get_element(pos, "td", &offset);
        if (len < 0)
            break;
        pos += offset;
        // pos has already moved past the start of this tag, so skipping it still makes progress.
        if (len == 0)
            continue;

        char cell[CELL_SIZE];
        if (last_was_stop) {
            // the cell after the stop name holds the minutes
            pos = past_element(pos);
            get_text(pos, "td", cell, sizeof(cell));
            // "sofort" means due now and counts as 0 minutes; otherwise the first number in the
            // cell is taken.
            int minutes = strncasecmp(cell, "sofort", 6) == 0 ? 0 : first_number(cell);
            last_was_stop = false;
            if (!overflow && shm->entries > 0)
                shm->entry[shm->entries - 1].time = minutes;
        }

        int value_len = get_attrib(pos, "class", &offset);
        if (value_len <= 0)
            continue;
        const char *value = pos + offset;

        if (strncasecmp(value, "lineNum", 7) == 0) {
            pos = past_element(value);
            get_text(pos, "td", cell, sizeof(cell));
            // Four rows are the table's limit. From the fifth line cell on, overflow stays set,
            // and the stop names and minutes that follow are read but not stored, or they would
            // overwrite the last row.
            if (shm->entries >= 4) {
                overflow = true;
            } else {
                kvv_entry_t *e = &shm->entry[shm->entries++];
                memset(e, 0, sizeof(*e));
                // -1 marks a row whose minutes have not been found.
                e->time = -1;
                copy_bounded(e->line, sizeof(e->line), cell);
            }
        } else if (strncasecmp(value, "stopname", 8) == 0) {
            pos = past_element(value);
            get_text(pos, "td", cell, sizeof(cell));
            kvv_process_station_string(cell, abbreviate);
            last_was_stop = true;
            if (!overflow && shm->entries > 0)
                copy_bounded(shm->entry[shm->entries - 1].station, sizeof(shm->entry[0].station), cell);
        }
    }
}

// The value of the first Set-Cookie header, up to ';' or the line's end, cut to size - 1.
static void find_cookie(const char *response, char *cookie, size_t size)
{
    cookie[0] = '\0';
    const char *p = strstr(response, "Set-Cookie:");
    if (p == nullptr)
        return;
    p += strlen("Set-Cookie:");
    while (*p == ' ')
        p++;
    // What follows the ';' is meant for the client and is not sent back: "a=1; path=/" gives
    // "a=1".
    size_t n = strcspn(p, ";\r\n");
    if (n > size - 1)
        n = size - 1;
    memcpy(cookie, p, n);
    cookie[n] = '\0';
}

// Letters and digits as they are, every other byte as %XX; only whole escapes that fit.
static void encode_value(const char *value, size_t len, char *out, size_t size)
{
    static const char hex[] = "0123456789ABCDEF";
    size_t n = 0;
    for (size_t i = 0; i < len; i++) {
        unsigned char c = (unsigned char)value[i];
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        // A byte needs one or three places. Stopping before a partial escape keeps the output
        // valid: with two places left, '=' is not begun as "%3".
        if (n + (plain ? 1 : 3) > size - 1)
            break;
        if (plain) {
            out[n++] = (char)c;
        } else {
            out[n++] = '%';
            out[n++] = hex[c >> 4];
            out[n++] = hex[c & 15];
        }
    }
    out[n] = '\0';
}

// Takes the decoded response with its headers, since the cookie comes from there and the form from
// the body. False means that no input element with attributes was found; an input without a name
// or value still gives true and leaves that output empty.
bool kvv_parse_form(const char *response, char *cookie, size_t cookie_size, std::string *name, char *value,
                    size_t value_size)
{
    find_cookie(response, cookie, cookie_size);
    value[0] = '\0';
    name->clear();

    int offset;
    int len = get_element(response, "input", &offset);
    if (len <= 0)
        return false;
    // the attribute text ends after its last double quote
    std::string attrs(response + offset, (size_t)len);
    size_t quote = attrs.rfind('"');
    attrs.resize(quote == std::string::npos ? 0 : quote + 1);
    std::string raw;
    int vlen = get_attrib(attrs.c_str(), "name", &offset);
    if (vlen > 0)
        name->assign(attrs.c_str() + offset, (size_t)vlen);
    vlen = get_attrib(attrs.c_str(), "value", &offset);
    if (vlen > 0)
        raw.assign(attrs.c_str() + offset, (size_t)vlen);
    encode_value(raw.data(), raw.size(), value, value_size);
    return true;
}

// The end of the line that starts at p (its LF, or end), and where the next one starts.
static const char *line_end(const char *p, const char *end, const char **next)
{
    // Both CRLF and a bare LF end a line, and the CR is left out of it. A last line without LF
    // runs to end, and next is then end too.
    const char *lf = (const char *)memchr(p, '\n', (size_t)(end - p));
    *next = lf ? lf + 1 : end;
    const char *e = lf ? lf : end;
    return (e > p && e[-1] == '\r') ? e - 1 : e;
}

static bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

// Does the header line (without its line end) say the body is chunked: its last coding?
static bool chunked_header(const char *p, const char *e)
{
    static const char name[] = "Transfer-Encoding:";
    size_t n = sizeof(name) - 1;
    if ((size_t)(e - p) < n || strncasecmp(p, name, n) != 0)
        return false;
    while (e > p + n && is_blank(e[-1]))
        e--;
    // Walks back over the last word of the value: "gzip, chunked" yields "chunked" and true,
    // "chunked, gzip" yields "gzip" and false.
    const char *coding = e;
    while (coding > p + n && coding[-1] != ',' && !is_blank(coding[-1]) && coding[-1] != ':')
        coding--;
    return e - coding == 7 && strncasecmp(coding, "chunked", 7) == 0;
}

static int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Decodes the chunked body at body in place and terminates it: 0, or a KVV_HTTP_ value.
static int decode_chunks(char *body, char *end, bool cut)
{
    // When the buffer was full, an early end is expected and what was decoded is used; otherwise
    // part of the reply is lost.
    const int early = cut ? 0 : KVV_HTTP_TRUNCATED;
    // w stays at or behind r, because the size lines are taken out, so decoding fits in the same
    // memory.
    char *r = body, *w = body;
    int result = 0;
    for (;;) {
        // chunk-size [ chunk-ext ] CRLF; the extensions carry nothing the client needs
        size_t size = 0;
        // Hex digits add up as 1A = 1 * 16 + 10 = 26. Once size exceeds the whole body it stops
        // growing, so a long row of digits does not overflow it and is still too large for the
        // length test below.
        char *p = r;
        for (int d; p < end && (d = hex_digit(*p)) >= 0; p++)
            size = size > (size_t)(end - body) ? size : size * 16 + (size_t)d;
        // No digit at the end of the data is an early end; no digit elsewhere, or a stray
        // character after the digits, is a malformed chunk.
        if (p == r || (p < end && *p != ';' && *p != '\r' && *p != '\n' && !is_blank(*p))) {
            result = p == end ? early : KVV_HTTP_BAD_CHUNK;
            break;
        }
        const char *next;
        line_end(p, end, &next);
        if (next == end && (next == p || next[-1] != '\n')) {
            result = early;
            break;
        }
        if (size == 0)
            break;  // the last chunk; trailer fields are of no use here
        r = (char *)next;
        if ((size_t)(end - r) < size) {
            memmove(w, r, (size_t)(end - r));
            w += end - r;
            result = early;
            break;
        }
        memmove(w, r, size);
        w += size;
        r += size;
        // The line end after the chunk data is not part of the body. Nothing or a lone CR at the
        // end of the data is an early end; other bytes mean that the size did not match.
        if (r < end && *r == '\n') {
            r++;
        } else if (end - r >= 2 && r[0] == '\r' && r[1] == '\n') {
            r += 2;
        } else {
            result = (r == end || (r + 1 == end && *r == '\r')) ? early : KVV_HTTP_BAD_CHUNK;
            break;
        }
    }
    *w = '\0';
    return result;
}

// Checks the status line, walks the headers to the empty line and decodes a chunked body in place.
// The headers stay in the buffer, where find_cookie looks for them. Headers that do not end are
// accepted, unless they announced a chunked body and the buffer was not full.
int kvv_http_decode(char *response, int len, bool cut)
{
    char *end = response + len;
    // HTTP-version SP status-code, and the code's three digits stand alone
    const char *p = response;
    // "HTTP/1.1 200" has exactly 12 characters, the shortest status line accepted; the length test
    // comes first so that p[5] to p[11] lie inside the data.
    if (len < 12 || strncmp(p, "HTTP/", 5) != 0 || !isdigit((unsigned char)p[5]) || p[6] != '.' ||
        !isdigit((unsigned char)p[7]) || p[8] != ' ' || !isdigit((unsigned char)p[9]) ||
        !isdigit((unsigned char)p[10]) || !isdigit((unsigned char)p[11]) ||
        (len > 12 && p[12] != ' ' && p[12] != '\r' && p[12] != '\n'))
        return KVV_HTTP_NO_STATUS;
    int status = (p[9] - '0') * 100 + (p[10] - '0') * 10 + (p[11] - '0');

    bool chunked = false;
    const char *next;
    line_end(p, end, &next);
    for (p = next; p < end; p = next) {
        const char *e = line_end(p, end, &next);
        if (e == p) {
            // the empty line: the body follows
            if (!chunked)
                return status;
            int r = decode_chunks((char *)next, end, cut);
            return r < 0 ? r : status;
        }
        chunked = chunked || chunked_header(p, e);
    }
    // the headers never ended: no body at all
    return chunked && !cut ? KVV_HTTP_TRUNCATED : status;
}

static int http_open(const char *name, bool *unknown)
{
    *unknown = false;
    int fd = net_socket();
    if (fd < 0)
        return -1;
    struct in_addr addr;
    if (net_resolve(name, &addr) < 0) {
        *unknown = true;
        close(fd);
        return -1;
    }
    // The configured port applies to whichever host is connected, the proxy included.
    if (net_connect(fd, &addr, port, 0) < 0) {
        // close may change errno, which the caller prints for this failure.
        int e = errno;
        close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

// Receives one response into buf (RESPONSE_SIZE - 1 bytes at most, terminated): the first
// wait is up to 10 s, later ones up to 1 s.
static int http_receive(int fd, char *buf)
{
    // The end of a response is not taken from its headers: a closed connection, an error, a second
    // of silence or a full buffer ends it.
    int len = 0;
    int wait = 10000;
    for (;;) {
        if (net_wait_readable(fd, wait) <= 0)
            break;
        ssize_t n = recv(fd, buf + len, (size_t)(RESPONSE_SIZE - 1 - len), 0);
        if (n <= 0)
            break;
        len += (int)n;
        if (len >= RESPONSE_SIZE - 1)
            break;
        wait = 1000;
    }
    buf[len] = '\0';
    return len;
}

// While the service fails, only the first failure is reported; recovery is reported once.
static bool outage = false;
static int outage_level = 0;

static void exchange_failed(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));
static void exchange_failed(int level, const char *format, ...)
{
    if (outage)
        return;
    char text[256];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof(text), format, ap);
    va_end(ap);
    message(level, "%s", text);
    outage = true;
    outage_level = level;
}

// One request and its response, status checked and body decoded; false on failure.
static bool http_exchange(const char *target, const char *which, const char *request, int formatted, char *response)
{
    bool unknown;
    int fd = http_open(target, &unknown);
    if (fd < 0) {
        if (unknown)
            exchange_failed(0, "[KVV] Unknown server: %s", target);
        else
            exchange_failed(0, "[KVV] Error accessing server/proxy: %s", strerror(errno));
        return false;
    }
    if (formatted > REQUEST_SIZE - 1)
        message(1, "[KVV] Warning, request has been truncated!");
    message(1, "[KVV] Sending %s request ...", which);
    net_send(fd, request, strlen(request));
    int got = http_receive(fd, response);
    close(fd);
    if (got == 0) {
        exchange_failed(1, "[KVV] empty/no reply");
        return false;
    }
    // A response that fills the buffer counts as cut, so a chunked body that ends early is then
    // accepted.
    int status = kvv_http_decode(response, got, got >= RESPONSE_SIZE - 1);
    if (status == KVV_HTTP_NO_STATUS)
        exchange_failed(0, "[KVV] Reply without an HTTP status line");
    else if (status == KVV_HTTP_BAD_CHUNK)
        exchange_failed(0, "[KVV] Malformed chunked reply");
    else if (status == KVV_HTTP_TRUNCATED)
        exchange_failed(0, "[KVV] Truncated chunked reply");
    else if (status < 200 || status > 299)
        exchange_failed(0, "[KVV] Server/proxy answered with status %d", status);
    else
        return true;
    return false;
}

// The GET for the form, the POST of its first input, the page parsed: false on failure.
static bool kvv_exchange(const char *target)
{
    // Used for both replies: cookie, name and value are copied out before the second reply
    // overwrites the first.
    static char response[RESPONSE_SIZE];
    char request[REQUEST_SIZE];
    char value[VALUE_SIZE];
    char cookie[COOKIE_SIZE];

    // The full URL in the request line lets the same request go to a proxy or to the server
    // itself.
    int n = snprintf(request, sizeof(request),
                     "GET http://%s/webfgi/StopInfoInplace.aspx?ID=%s HTTP/1.1\r\nHost: %s\r\n"
                     "User-Agent: velmora - KVV plugin\r\n\r\n",
                     host_name, station_id, host_name);
    if (!http_exchange(target, "first (GET)", request, n, response))
        return false;

    std::string name;
    if (!kvv_parse_form(response, cookie, sizeof(cookie), &name, value, sizeof(value))) {
        exchange_failed(1, "[KVV] No form in the first reply");
        return false;
    }

    // Content-Length counts the encoded body, that is name, '=' and value: a name of 10 and a
    // value of 20 characters give 31.
    n = snprintf(request, sizeof(request),
                 "POST http://%s/webfgi/StopInfoInplace.aspx?ID=%s HTTP/1.1\r\nHost: %s\r\n"
                 "User-Agent: velmora - KVV plugin\r\nCookie: %s\r\n"
                 "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: %d\r\n\r\n%s=%s",
                 host_name, station_id, host_name, cookie, (int)(name.size() + 1 + strlen(value)), name.c_str(),
                 value);
    if (!http_exchange(target, "second (POST)", request, n, response))
        return false;

    mutex_lock(mutex);
    kvv_parse_page(response, shm, abbreviate);
    mutex_unlock(mutex);
    return true;
}

static void kvv_client(void *)
{
    // An empty Proxy entry counts as none.
    const char *target = (proxy_name != nullptr && *proxy_name != '\0') ? proxy_name : host_name;
    message(1, "[KVV] Connecting to %s", target);

    for (;;) {
        if (kvv_exchange(target)) {
            if (outage)
                message(outage_level, "[KVV] Server answers again");
            outage = false;
            sleep_seconds(refresh);
            continue;
        }
        // departures that may have long left are not shown; the next try waits a little
        mutex_lock(mutex);
        shm->entries = 0;
        shm->error = 0;
        mutex_unlock(mutex);
        // With a refresh of 0 a failure still waits 3 seconds; with 60 it waits 60.
        sleep_seconds(refresh > retry_seconds ? refresh : retry_seconds);
    }
}

// Starts the worker on first use: 0, or -1 once creating the segment has failed.
static int kvv_fork()
{
    if (initialized)
        return shm_failed ? -1 : 0;

    message(1, "[KVV] creating client thread");
    initialized = 1;

    void *addr = nullptr;
    shmid = shm_create(&addr, (int)sizeof(kvv_shm_t));
    if (shmid < 0) {
        message(0, "[KVV] Shared memory allocation failed!");
        shm_failed = 1;
        return -1;
    }
    // shm and mutex must be set before the worker starts, since it uses both after its first
    // exchange.
    shm = (kvv_shm_t *)addr;
    mutex = mutex_create();

    pid = thread_create_ipc("plugin_kvv", kvv_client, nullptr, shmid, mutex);
    if (pid < 0) {
        message(0, "[KVV] Unable to fork client: %s", strerror(errno));
        // -1 keeps plugin_exit_kvv from destroying a worker that does not exist. The segment
        // stays, so the functions can still read it and 0 is returned.
        pid = -1;
        return 0;
    }
    message(1, "[KVV] forked client with pid %d", pid);
    return 0;
}

// The departure the argument names, copied out under the lock; false if out of range.
static bool get_entry(RESULT *arg, kvv_entry_t *out, int *error)
{
    int index = plugin_trunc(R2N(arg));
    mutex_lock(mutex);
    int entries = shm->entries;
    *error = shm->error;
    bool found = index >= 0 && index < entries && index < 4;
    if (found)
        *out = shm->entry[index];
    mutex_unlock(mutex);
    out->line[sizeof(out->line) - 1] = '\0';
    out->station[sizeof(out->station) - 1] = '\0';
    return found;
}

static void kvv_line(RESULT *result, RESULT *arg1)
{
    kvv_entry_t e;
    int error;
    if (kvv_fork() < 0 || !get_entry(arg1, &e, &error)) {
        SetResult(&result, R_STRING, "");
        return;
    }
    SetResult(&result, R_STRING, e.line);
}

static void kvv_station(RESULT *result, RESULT *arg1)
{
    kvv_entry_t e;
    int error = 0;
    if (kvv_fork() < 0) {
        SetResult(&result, R_STRING, "");
        return;
    }
    bool found = get_entry(arg1, &e, &error);
    // The error text takes row 0 even if a departure was parsed; other rows show their station or
    // nothing.
    if (error && plugin_trunc(R2N(arg1)) == 0)
        SetResult(&result, R_STRING, "Server Err");
    else
        SetResult(&result, R_STRING, found ? e.station : "");
}

static void kvv_time(RESULT *result, RESULT *arg1)
{
    kvv_entry_t e;
    int error;
    if (kvv_fork() < 0) {
        SetResult(&result, R_STRING, "");
        return;
    }
    // -1 stands both for no such departure and for one whose minutes were not found.
    double minutes = get_entry(arg1, &e, &error) ? e.time : -1;
    SetResult(&result, R_NUMBER, &minutes);
}

static void kvv_time_str(RESULT *result, RESULT *arg1)
{
    kvv_entry_t e;
    int error;
    if (kvv_fork() < 0 || !get_entry(arg1, &e, &error)) {
        SetResult(&result, R_STRING, "");
        return;
    }
    char text[16];
    // A row without minutes gives "-1" here, a missing row the empty string.
    snprintf(text, sizeof(text), "%d", e.time);
    SetResult(&result, R_STRING, text);
}

static void configure_kvv()
{
    int value;

    station_id = cfg_get(Section, "StationID", "89");
    // The string is formatted into the requests and freed at exit, so the fallback must be a heap
    // copy too.
    if (station_id == nullptr)
        station_id = strdup("89");
    message(1, "[KVV] Using station %s", station_id);

    host_name = cfg_get(Section, "Host", default_host);
    if (host_name == nullptr || *host_name == '\0') {
        free(host_name);
        host_name = strdup(default_host);
    }

    if (cfg_get_raw(Section, "Proxy", nullptr) != nullptr) {
        proxy_name = cfg_get(Section, "Proxy", "");
        message(1, "[KVV] Using proxy \"%s\"", proxy_name ? proxy_name : "");
    }

    if (cfg_number(Section, "Port", 0, 0, 65535, &value) == 1) {
        port = value;
        message(1, "[KVV] Using port %d", port);
    } else {
        message(1, "[KVV] Using default port %d", port);
    }

    if (cfg_number(Section, "Refresh", 0, 0, 65535, &value) == 1) {
        refresh = value;
        message(1, "[KVV] Using %d seconds refresh interval", refresh);
    } else {
        message(1, "[KVV] Using default refresh interval of %d seconds", refresh);
    }

    if (cfg_number(Section, "Abbreviate", 0, 0, 65535, &value) == 1) {
        abbreviate = value;
        message(1, "[KVV] Abbreviation enabled: %s", abbreviate ? "on" : "off");
    } else {
        message(1, "[KVV] Default abbreviation setting: %s", abbreviate ? "on" : "off");
    }
}

int plugin_init_kvv()
{
    configure_kvv();
    // The return codes are combined, so one failed registration shows in the result. The worker
    // starts only at the first evaluation.
    int rc = AddFunction("kvv::line", kvv_line);
    rc |= AddFunction("kvv::station", kvv_station);
    rc |= AddFunction("kvv::time", kvv_time);
    rc |= AddFunction("kvv::time_str", kvv_time_str);
    return rc;
}

void plugin_exit_kvv()
{
    if (initialized) {
        // The worker uses the segment and the mutex, so it ends before they go.
        if (pid != -1)
            thread_destroy(pid);
        if (shm != nullptr) {
            shm_destroy(shmid, shm);
            if (mutex >= 0)
                mutex_destroy(mutex);
        }
    }
    free(station_id);
    free(proxy_name);
    free(host_name);
    station_id = proxy_name = host_name = nullptr;
    // Defaults are restored because configure_kvv leaves a setting without a usable key as it was.
    port = 80;
    refresh = 60;
    abbreviate = 0;
    initialized = shm_failed = 0;
    shmid = -1;
    shm = nullptr;
    mutex = -1;
    pid = -1;
}
