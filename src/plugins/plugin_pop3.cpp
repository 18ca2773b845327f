#include "plugins/plugin_pop3.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <unistd.h>

#include "config/cfg.h"
#include "core/debug.h"
#include "core/qprintf.h"
#include "expr/evaluator.h"
#include "plugins/netclient.h"

#define POP3_BUFFER 8192
#define LOCKED_REPLY "-ERR account is locked by another session or for maintenance, try again."

typedef struct check {
    int id;
    char *username;
    char *password;
    char *server;
    int port;
    int messages;
    struct check *next;
} check;

static const char *Section = "Plugin:POP3";
static check *head = nullptr;
static int configured = 0;

// milliseconds: the whole check (lookup, connect, every reply) ends by its deadline,
// so a slow or silent server holds the main loop that long at most
static int check_timeout = 3000;
// older settings, still honoured as bounds of one step within the deadline
static int connect_timeout = 3000;
static int reply_timeout = 3000;

static char *config_string(const char *key)
{
    char *value = cfg_get(Section, key, "");
    if (value == nullptr)
        value = strdup("");
    return value;
}

static void free_check(check *c)
{
    if (c == nullptr)
        return;
    free(c->username);
    if (c->password != nullptr) {
        // the password does not stay in freed memory
        memset(c->password, 0, strlen(c->password));
        free(c->password);
    }
    free(c->server);
    free(c);
}

static void getConfig()
{
    int count = 0;
    char key[16];

    for (int n = 1; n <= 3; n++) {
        qprintf(key, sizeof(key), "server%d", n);
        char *server = config_string(key);
        if (*server == '\0') {
            message(1, "[POP3] No '%s.%s' entry from %s, disabling POP3 account #%d", Section, key, cfg_source(), n);
            free(server);
            continue;
        }

        check *c = (check *)calloc(1, sizeof(check));
        if (c == nullptr) {
            message(0, "[POP3] out of memory\n");
            free(server);
            continue;
        }
        c->id = n;
        c->server = server;
        c->messages = 0;

        qprintf(key, sizeof(key), "user%d", n);
        c->username = config_string(key);
        if (*c->username == '\0') {
            message(1, "[POP3] No '%s.%s' entry from %s, disabling POP3 account #%d", Section, key, cfg_source(), n);
            free_check(c);
            continue;
        }

        qprintf(key, sizeof(key), "password%d", n);
        c->password = config_string(key);
        if (*c->password == '\0') {
            message(1, "[POP3] No '%s.%s' entry from %s, disabling POP3 account #%d", Section, key, cfg_source(), n);
            free_check(c);
            continue;
        }

        qprintf(key, sizeof(key), "port%d", n);
        if (cfg_number(Section, key, 110, 1, 65536, &c->port) < 1)
            message(1, "[POP3] No '%s.%s' entry from %s, %d will be used for account #%d", Section, key, cfg_source(),
                    110, n);

        c->next = head;
        head = c;
        count++;
    }

    if (head != nullptr) {
        message(1, "[POP3] %d POP3 accounts have been succesfully defined", count);
        configured = 1;
    } else {
        configured = -1;
    }
}

static void configure_pop3()
{
    net_timeouts(Section, &check_timeout, &connect_timeout, &reply_timeout);
    getConfig();
}

bool pop3_reply_add(char *buf, size_t size, size_t *len, size_t got)
{
    size_t start = *len > 0 ? *len - 1 : 0;
    *len += got;
    if (*len > size - 1)
        *len = size - 1;
    buf[*len] = '\0';
    // only the new bytes (and the one before them, for a CR LF split across reads) are searched
    for (size_t i = start; i + 1 < *len; i++) {
        if (buf[i] == '\r' && buf[i + 1] == '\n') {
            buf[i] = '\0';
            *len = i;
            return true;
        }
    }
    return false;
}

// Reads and drops the rest of a line that filled buf (size - 1 bytes kept) up to its
// CR LF, which may begin in the kept text; false if the line does not end in time.
static bool pop3_skip_line(int sockfd, char *buf, size_t size, long deadline)
{
    char junk[1024];
    char prev = buf[size - 2];
    for (;;) {
        ssize_t n = net_recv(sockfd, junk, sizeof(junk), deadline);
        if (n <= 0)
            return false;
        for (ssize_t i = 0; i < n; i++) {
            if (prev == '\r' && junk[i] == '\n') {
                // the CR was the last byte kept: the text ends before it
                if (i == 0 && buf[size - 2] == '\r')
                    buf[size - 2] = '\0';
                return true;
            }
            prev = junk[i];
        }
    }
}

// One reply line into buf, the head of an overlong one; false when the server closed
// the connection, fell silent or the deadline passed before the line ended.
static bool pop3_recv_crlf_terminated(int sockfd, char *buf, size_t size, long deadline)
{
    memset(buf, 0, size);
    size_t len = 0;
    long line_end = net_step_deadline(deadline, reply_timeout);
    while (len < size - 1) {
        ssize_t n = net_recv(sockfd, buf + len, size - 1 - len, line_end);
        if (n <= 0)
            return false;
        if (pop3_reply_add(buf, size, &len, (size_t)n))
            return true;
    }
    // the next reply must not be read from this line's tail
    return pop3_skip_line(sockfd, buf, size, line_end);
}

// Formats "VERB arg" (or "VERB") with CR LF into buf, sends it and reads its reply line
// into buf; false when sending or reading fails. An overlong command is cut to the buffer.
static bool pop3_command(int sockfd, char *buf, const char *verb, const char *arg, long deadline)
{
    int len = arg ? snprintf(buf, POP3_BUFFER, "%s %s\r\n", verb, arg) : snprintf(buf, POP3_BUFFER, "%s\r\n", verb);
    if (len < 0)
        return false;
    if (len > POP3_BUFFER - 1)
        len = POP3_BUFFER - 1;
    if (net_send_all(sockfd, buf, (size_t)len, deadline) < 0)
        return false;
    return pop3_recv_crlf_terminated(sockfd, buf, POP3_BUFFER, deadline);
}

// "-ERR" with the locked-account text or an RFC 2449 "[IN-USE]" code; the code may
// be any other bracketed one in front of the text.
static bool pop3_locked(const char *reply)
{
    static const char *const text = &LOCKED_REPLY[5];  // after "-ERR "
    if (strncmp(reply, "-ERR ", 5) != 0)
        return false;
    const char *p = reply + 5;
    if (*p == '[') {
        const char *end = strchr(p, ']');
        if (end == nullptr)
            return false;
        size_t code = strcspn(p + 1, "/]");
        if (code == 6 && strncasecmp(p + 1, "IN-USE", 6) == 0)
            return true;
        p = end + 1;
        while (*p == ' ')
            p++;
    }
    return strncmp(p, text, strlen(text)) == 0;
}

int pop3_stat_count(const char *reply)
{
    const char *p = reply;
    while (*p == ' ')
        p++;
    while (*p != '\0' && *p != ' ')
        p++;
    while (*p == ' ')
        p++;
    if (*p == '\0')
        return -1;
    long n = strtol(p, nullptr, 10);
    if (n > 2147483647L)
        return 2147483647;
    if (n < -2147483647L - 1)
        return -2147483647 - 1;
    return (int)n;
}

static void pop3_check_messages(check *c)
{
    static char buffer[POP3_BUFFER];
    long deadline = net_now_ms() + check_timeout;

    struct in_addr addr;
    if (net_lookup(c->server, &addr, deadline) < 0) {
        message(0, "[POP3] Failed to lookup %s\n", c->server);
        c->messages = -1;
        return;
    }

    int sockfd = net_socket();
    if (sockfd < 0) {
        perror("socket()");
        c->messages = -1;
        return;
    }
    if (net_connect_until(sockfd, &addr, c->port, net_step_deadline(deadline, connect_timeout)) < 0) {
        perror("connect()");
        close(sockfd);
        c->messages = -1;
        return;
    }

    c->messages = -1;
    if (!pop3_recv_crlf_terminated(sockfd, buffer, POP3_BUFFER, deadline))
        goto done;

    if (!pop3_command(sockfd, buffer, "USER", c->username, deadline))
        goto done;
    // a refused USER gets no password
    if (strncmp(buffer, "-ERR", 4) != 0) {
        if (!pop3_command(sockfd, buffer, "PASS", c->password, deadline))
            goto done;
        if (pop3_locked(buffer)) {
            c->messages = -2;
            goto done;
        }
    }
    if (strncmp(buffer, "-ERR", 4) == 0) {
        message(0, "[POP3] error logging into %s\n", c->server);
        message(0, "[POP3] server responded: %s\n", buffer);
        goto done;
    }

    if (!pop3_command(sockfd, buffer, "STAT", nullptr, deadline))
        goto done;
    // a mailbox the server cannot open is refused here, after a login that succeeded
    if (strncmp(buffer, "+OK", 3) != 0) {
        message(0, "[POP3] error reading the mailbox on %s\n", c->server);
        message(0, "[POP3] server responded: %s\n", buffer);
        goto done;
    }
    c->messages = pop3_stat_count(buffer);

    // the count is in; a server that closes instead of answering QUIT does not undo it
    pop3_command(sockfd, buffer, "QUIT", nullptr, deadline);

done:
    // nothing of the login stays in the buffer
    memset(buffer, 0, sizeof(buffer));
    close(sockfd);
}

static void my_POP3check(RESULT *result, RESULT *arg1)
{
    double param = R2N(arg1);
    double value = -1;

    if (configured == 0)
        configure_pop3();

    if (configured > 0) {
        for (check *c = head; c != nullptr; c = c->next) {
            if (c->id == param) {
                pop3_check_messages(c);
                value = c->messages;
                break;
            }
        }
    }
    SetResult(&result, R_NUMBER, &value);
}

int plugin_init_pop3()
{
    return AddFunction("POP3check", my_POP3check);
}

void plugin_exit_pop3()
{
    while (head != nullptr) {
        check *next = head->next;
        free_check(head);
        head = next;
    }
    configured = 0;
    check_timeout = 3000;
    connect_timeout = 3000;
    reply_timeout = 3000;
}
