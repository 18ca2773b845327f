#include "plugins/helpers.h"
#include "core/hot.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/clock.h"
#include "core/debug.h"
#include "core/sysroot.h"
#include "expr/evaluator.h"
#include "hash/hash.h"

HOT bool plugin_stream_load(PLUGIN_STREAM *stream)
{
    if (stream->fd < 0) {
        // close-on-exec: forked workers and a restarted daemon must not inherit it
        stream->fd = open(sysroot_path(stream->path).c_str(), O_RDONLY | O_CLOEXEC);
        if (stream->fd < 0) {
            message(0, "fopen(%s) failed: %s", stream->path, strerror(errno));
            return false;
        }
    }
    stream->length = 0;
    stream->next = 0;
    if (stream->kind == 0) {
        struct stat st;
        stream->kind = fstat(stream->fd, &st) == 0 && S_ISREG(st.st_mode) ? 1 : 2;
    }
    if (stream->kind == 2 && lseek(stream->fd, 0, SEEK_SET) == (off_t)-1)
        return true;  // nothing to hand out, as a stream that cannot rewind
    for (;;) {
        // one byte stays free for the terminator of the last piece
        if (stream->capacity - stream->length < 2) {
            size_t capacity = stream->capacity ? stream->capacity * 2 : 8192;
            char *buffer = (char *)realloc(stream->buffer, capacity);
            if (buffer == nullptr)
                break;
            stream->buffer = buffer;
            stream->capacity = capacity;
        }
        size_t want = stream->capacity - stream->length - 1;
        ssize_t n = stream->kind == 1 ? pread(stream->fd, stream->buffer + stream->length, want, (off_t)stream->length)
                                      : read(stream->fd, stream->buffer + stream->length, want);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        stream->length += (size_t)n;
        // A file (/proc's too) stops short of what was asked only at its end, or with a
        // full page of its text: a short read below half a page needs no read of the end.
        if (stream->kind == 1 && (size_t)n < want && n < 2048)
            break;
    }
    if (stream->buffer != nullptr) {
        stream->buffer[stream->length] = '\0';
        stream->held = stream->buffer[0];
        stream->nul = memchr(stream->buffer, '\0', stream->length) != nullptr;
    }
    return true;
}

void plugin_stream_close(PLUGIN_STREAM *stream)
{
    if (stream->fd >= 0)
        close(stream->fd);
    stream->fd = -1;
    free(stream->buffer);
    stream->buffer = nullptr;
    stream->capacity = 0;
    stream->length = 0;
    stream->next = 0;
    stream->held = '\0';
    stream->nul = false;
    stream->kind = 0;
}

HOT int plugin_fd_read(int *fd, const char *path, int flags, char *buf, size_t max, const char **step)
{
    buf[0] = '\0';
    if (*fd == -2) {
        *fd = open(sysroot_path(path).c_str(), O_RDONLY | O_CLOEXEC | flags);
        if (*fd < 0) {
            *fd = -1;
            *step = "open";
            return -1;
        }
    }
    // a descriptor that failed to open stays -1, reported as the rewind that fails from now on
    if (*fd < 0) {
        errno = EBADF;
        *step = "lseek";
        return -1;
    }
    ssize_t n = pread(*fd, buf, max, 0);
    if (n < 0) {
        *step = errno == ESPIPE ? "lseek" : "read";
        return -1;
    }
    buf[n] = '\0';
    return (int)n;
}

void plugin_fd_close(int *fd)
{
    if (*fd >= 0)
        close(*fd);
    *fd = -2;
}

const char *const plugin_not_regular = "not a regular file";

// Paths whose failure to open has been reported, oldest first; bounded, because
// expressions may compute their file names.
static std::vector<std::string> Failing;
#define MAX_FAILING 64

bool plugin_first_failure(const char *path)
{
    for (const std::string &f : Failing)
        if (f == path)
            return false;
    if (Failing.size() >= MAX_FAILING)
        Failing.erase(Failing.begin());
    Failing.push_back(path);
    return true;
}

void plugin_path_works(const char *path)
{
    for (auto f = Failing.begin(); f != Failing.end(); ++f) {
        if (*f == path) {
            Failing.erase(f);
            return;
        }
    }
}

FILE *plugin_open_user(const char *path, const char **why)
{
    *why = nullptr;
    const char *reason = nullptr;
    // never blocks in open: a FIFO without a writer, a device waiting for carrier
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    FILE *file = nullptr;
    if (fd < 0) {
        reason = strerror(errno);
    } else {
        struct stat st;
        int rc = fstat(fd, &st);
        if (rc == 0 && !S_ISREG(st.st_mode))
            reason = plugin_not_regular;
        else if (rc != 0 || (file = fdopen(fd, "r")) == nullptr)
            reason = strerror(errno);
        if (file == nullptr)
            close(fd);
    }
    // by the path opened: the same as shown in the daemon, a private tree's in a test
    if (file != nullptr) {
        plugin_path_works(path);
        return file;
    }
    if (plugin_first_failure(path))
        *why = reason;
    return nullptr;
}

bool plugin_read_piece(FILE *file, char *buf, size_t size)
{
    return fgets(buf, (int)size, file) != nullptr;
}

bool plugin_read_line(FILE *file, char *buf, size_t size)
{
    // byte by byte, so an embedded NUL cannot hide the line end
    size_t len = 0;
    bool any = false;
    int c;
    while ((c = getc(file)) != EOF) {
        any = true;
        if (c == '\n')
            break;
        if (len + 1 < size)
            buf[len++] = (char)c;
    }
    buf[len] = '\0';
    buf[strcspn(buf, "\r")] = '\0';
    return any;
}

HOT char *plugin_trim(char *text, size_t *length)
{
    size_t len;
    char *start = (char *)trim_span(text, strlen(text), &len);
    start[len] = '\0';
    if (length != nullptr)
        *length = len;
    return start;
}

bool plugin_fresh(HASH *hash, int window_ms)
{
    if (hash->timestamp.tv_sec == 0)
        return false;
    // 0 ms counts as fresh: every expression of one timer pass shares one read
    int age = hash_age(hash, nullptr);
    return age >= 0 && age <= window_ms;
}

void plugin_answer(RESULT *result, int (*read)(), HASH *table, RESULT *key)
{
    const char *value = nullptr;
    if (read() == 0) {
        const char *name = R2S(key);
        value = hash_get(table, name ? name : "", nullptr);
    }
    SetResult(&result, R_STRING, value ? value : "");
}

long plugin_age_ms(const struct timeval *since)
{
    struct timeval now;
    clock_now(&now);
    return (long)(now.tv_sec - since->tv_sec) * 1000 + (long)(now.tv_usec - since->tv_usec) / 1000;
}

HOT int plugin_key(char *key, const char *a, const char *b, const char *c)
{
    size_t len = plugin_key_append(key, 0, a ? a : "", a ? strlen(a) : 0);
    len = plugin_key_append(key, len, ".", 1);
    len = plugin_key_append(key, len, b ? b : "", b ? strlen(b) : 0);
    if (c != nullptr) {
        len = plugin_key_append(key, len, ".", 1);
        len = plugin_key_append(key, len, c, strlen(c));
    }
    key[len] = '\0';
    return (int)len;
}

int plugin_trunc(double value)
{
    if (!(value == value))
        return 0;
    if (value >= 2147483647.0)
        return 2147483647;
    if (value <= -2147483648.0)
        return -2147483647 - 1;
    return (int)value;
}

int plugin_lookup(const char *name, const char *const *names, int count)
{
    for (int i = 0; i < count; i++) {
        // first characters that differ even with case folded cannot compare equal
        if ((name[0] | 0x20) != (names[i][0] | 0x20))
            continue;
        if (strcasecmp(name, names[i]) == 0)
            return i;
    }
    return -1;
}
