// Small helpers the plugins share: a kernel file opened on first use and read whole
// for each pass, bounded line reads, the freshness window of a sample table, and
// keys formatted into fixed buffers. Every path goes through sysroot_path.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sys/time.h>

#include "core/trim.h"

struct HASH;
struct RESULT;

/// A kernel file opened on first use and kept open, read whole on every load into a
/// buffer kept between loads; path as the user knows it ("/proc/stat").
typedef struct PLUGIN_STREAM {
    const char *path;
    int fd = -1;
    char *buffer = nullptr;  // the text of the last load, with room for a terminator
    size_t capacity = 0;
    size_t length = 0;
    size_t next = 0;   // where the next piece starts
    char held = '\0';  // the byte under the terminator of the last piece
    bool nul = false;  // the text holds a NUL byte: pieces are measured to it
    int kind = 0;      // 0 not known yet, 1 a file (read at offsets), 2 anything else (rewound)
} PLUGIN_STREAM;

/// Opens the file on first use and reads it whole from the start. On failure to open
/// logs "fopen(<path>) failed: <error>" at level 0 and returns false; the next call tries again.
bool plugin_stream_load(PLUGIN_STREAM *stream);
/// The next piece of a line of the loaded text, as fgets gives it into size (at least 2)
/// bytes: at most size - 1 characters with the line end, a longer line in several pieces.
/// Terminated in place: the caller may change it up to its end, until the next call. Null at the end.
/// With length, stores its strlen there (measured only when the text holds a NUL byte).
/// Inline: the kernel files of one screen update come in about a hundred pieces.
inline char *plugin_stream_piece(PLUGIN_STREAM *stream, size_t size, size_t *length = nullptr)
{
    if (stream->next >= stream->length)
        return nullptr;
    char *start = stream->buffer + stream->next;
    start[0] = stream->held;  // the previous piece's terminator covered it
    size_t max = stream->length - stream->next;
    if (max > size - 1)
        max = size - 1;
    const char *end = (const char *)memchr(start, '\n', max);
    size_t n = end != nullptr ? (size_t)(end - start) + 1 : max;
    stream->next += n;
    stream->held = start[n];
    start[n] = '\0';
    if (length != nullptr)
        *length = stream->nul ? strlen(start) : n;
    return start;
}
/// Closes the file and frees the buffer; the stream may be loaded again later.
void plugin_stream_close(PLUGIN_STREAM *stream);

/// Reads from the start of a descriptor opened (O_RDONLY | flags) on first use.
/// *fd is -2 before the first open and -1 after a failed open, which is not retried
/// (later calls then fail at "lseek").
/// Reads at most max bytes into buf (which holds max + 1) and terminates it; returns
/// the count, or -1 with errno kept and *step set to "open", "lseek" or "read".
int plugin_fd_read(int *fd, const char *path, int flags, char *buf, size_t max, const char **step);
/// Closes a valid descriptor and resets it to -2 (never opened).
void plugin_fd_close(int *fd);

/// Opens for reading a file whose path a user gave (a configured path or an expression's
/// argument) without ever blocking: O_NONBLOCK | O_NOCTTY | O_CLOEXEC, and keeps it only if
/// fstat calls it a regular file (so do the kernel's /proc and /sys files; a FIFO, device,
/// directory or socket is refused, also behind a symbolic link). path is what is opened
/// (through sysroot_path where the daemon's own paths are concerned). Null on failure,
/// with *why the reason (plugin_not_regular or the system's error text) the first time
/// path fails, and null while it goes on failing: each path is reported once, not on
/// every evaluation, and again after it opened once more.
FILE *plugin_open_user(const char *path, const char **why);
/// The reason plugin_open_user gives for a file that is not a regular one.
extern const char *const plugin_not_regular;
/// For other uses of a user's path: true the first time path fails (the caller reports
/// it then), false while it goes on failing.
bool plugin_first_failure(const char *path);
/// path worked again: its next failure is reported.
void plugin_path_works(const char *path);

/// Reads the next piece of a line, at most size - 1 characters with its line end (fgets):
/// a longer line comes in several pieces. False at end of file.
bool plugin_read_piece(FILE *file, char *buf, size_t size);
/// Reads the next whole line cut to size - 1 characters, skipping the rest of a longer
/// line; the text ends at the first carriage return or newline. False at end of file.
bool plugin_read_line(FILE *file, char *buf, size_t size);

/// Removes leading and trailing white space in place; returns the trimmed start and,
/// when length is given, stores the trimmed length there.
char *plugin_trim(char *text, size_t *length = nullptr);
/// True when the table was stored into 0 to window_ms ms ago: the caller uses what it
/// has. A table never stored into or an age beyond the window means read again.
bool plugin_fresh(HASH *hash, int window_ms);
/// The answer of a plugin that keeps what it read in a table: read() re-reads the source when
/// the table is stale and returns 0, or -1 when it could not; then the newest text stored under
/// the key (a key without text as the empty key), or the empty string if there is none.
void plugin_answer(RESULT *result, int (*read)(), HASH *table, RESULT *key);

/// Milliseconds from *since to now on the interval clock (negative if the clock went back).
long plugin_age_ms(const struct timeval *since);

/// Keys of the sample tables are cut at 31 characters (as "%s.%s" into 32 bytes).
enum { PLUGIN_KEY_MAX = 31 };
/// The length of a key of n characters once cut.
inline size_t plugin_key_cut(size_t n)
{
    return n < PLUGIN_KEY_MAX ? n : (size_t)PLUGIN_KEY_MAX;
}
/// Appends n bytes of text to the len characters in key, within the cut; the new length
/// (not terminated).
inline size_t plugin_key_append(char *key, size_t len, const char *text, size_t n)
{
    if (n > PLUGIN_KEY_MAX - len)
        n = PLUGIN_KEY_MAX - len;
    memcpy(key + len, text, n);
    return len + n;
}
/// Joins two or three parts with '.' into key (PLUGIN_KEY_MAX + 1 bytes), cut and terminated;
/// its length.
int plugin_key(char *key, const char *a, const char *b, const char *c = nullptr);

/// A number truncated toward zero to an int; NaN gives 0, larger magnitudes the int limits.
int plugin_trunc(double value);

/// Index of name in names[0..count) compared case-insensitively, or -1.
int plugin_lookup(const char *name, const char *const *names, int count);
