// Messages: the one reporting function of the daemon. Filters by verbosity and
// writes to the terminal, to syslog, or both, depending on whether we detached.
#pragma once

/// What a message shows in place of a secret (a password, or any text that holds one).
#define MESSAGE_MASK "***"

extern int verbose_level;       // messages above this level are dropped; each -v adds one
extern int running_foreground;  // non-zero: never detach, terminal only
extern int running_background;  // non-zero: detached, syslog only

/// Level 0 errors and warnings, 1 information, 2 and above debugging. A text identical to
/// one the same call site (the same format string) wrote to the terminal or syslog less
/// than 10 s ago on the interval clock is dropped there; the next one written after that
/// is preceded by "message repeated <n> times in 10 s: <text>".
void message(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));

/// While fd (a stream socket) is not -1, every level-0 message is also sent to it as a line: a detached
/// daemon tells the process that started it why it failed. -1 ends it.
void message_relay(int fd);

/// Tests: while a hook is installed, every message of every level (verbose_level is
/// not consulted) is formatted and cut to 255 characters as usual and handed to
/// hook(level, text) instead of the terminal and syslog. Null removes the hook.
/// The hook sees every message as its caller wrote it: repeats are held back only on
/// the way to the terminal and syslog.
/// tests/support/messages.h wraps this in a collecting RAII helper.
void message_hook(void (*hook)(int level, const char *text));
