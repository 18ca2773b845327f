// Messages: the one reporting function of the daemon. Filters by verbosity and
// writes to the terminal, to syslog, or both, depending on whether we detached.
#pragma once

extern int verbose_level;       // messages above this level are dropped; each -v adds one
extern int running_foreground;  // non-zero: never detach, terminal only
extern int running_background;  // non-zero: detached, syslog only

/// Level 0 errors and warnings, 1 information, 2 and above debugging.
void message(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));

/// Tests: while a hook is installed, every message of every level (verbose_level is
/// not consulted) is formatted and cut to 255 characters as usual and handed to
/// hook(level, text) instead of the terminal and syslog. Null removes the hook.
/// tests/support/messages.h wraps this in a collecting RAII helper.
void message_hook(void (*hook)(int level, const char *text));
