// Small helpers the plugins share: a kernel file opened on first use and rewound
// for each read, bounded line reads, the freshness window of a sample table, and
// keys formatted into fixed buffers. Every path goes through sysroot_path.
#pragma once
#include <cstddef>
#include <cstdio>
#include <sys/time.h>

struct HASH;

/// A text stream opened on first use and kept open; path as the user knows it ("/proc/stat").
typedef struct PLUGIN_STREAM {
    const char *path;
    FILE *file;
    char *buffer = nullptr;  // the stream's own buffer while it is open
} PLUGIN_STREAM;

/// Opens the stream (mode "r") on first use, else rewinds it. On failure logs
/// "fopen(<path>) failed: <error>" at level 0 and returns null; the next call tries again.
FILE *plugin_stream_rewind(PLUGIN_STREAM *stream);
/// Closes the stream if it is open; it may be opened again later.
void plugin_stream_close(PLUGIN_STREAM *stream);

/// Reads from the start of a descriptor opened (O_RDONLY | flags) on first use.
/// *fd is -2 before the first open and -1 after a failed open, which is not retried
/// (later calls then fail at "lseek").
/// Reads at most max bytes into buf (which holds max + 1) and terminates it; returns
/// the count, or -1 with errno kept and *step set to "open", "lseek" or "read".
int plugin_fd_read(int *fd, const char *path, int flags, char *buf, size_t max, const char **step);
/// Closes a valid descriptor and resets it to -2 (never opened).
void plugin_fd_close(int *fd);

/// Reads the next piece of a line, at most size - 1 characters with its line end (fgets):
/// a longer line comes in several pieces. False at end of file.
bool plugin_read_piece(FILE *file, char *buf, size_t size);
/// Reads the next whole line cut to size - 1 characters, skipping the rest of a longer
/// line; the text ends at the first carriage return or newline. False at end of file.
bool plugin_read_line(FILE *file, char *buf, size_t size);

/// Removes leading and trailing white space in place; returns the trimmed start.
char *plugin_trim(char *text);

/// True when the table was stored into 1 to window_ms ms ago: the caller uses what it
/// has. A table never stored into, an age of 0 or one beyond the window means read again.
bool plugin_fresh(HASH *hash, int window_ms);
/// Milliseconds from *since to now on the interval clock (negative if the clock went back).
long plugin_age_ms(const struct timeval *since);

/// Joins two or three parts with '.' into buf of size bytes (cut at size - 1, terminated).
int plugin_key(char *buf, size_t size, const char *a, const char *b, const char *c = nullptr);

/// A number truncated toward zero to an int; NaN gives 0, larger magnitudes the int limits.
int plugin_trunc(double value);

/// Index of name in names[0..count) compared case-insensitively, or -1.
int plugin_lookup(const char *name, const char *const *names, int count);
