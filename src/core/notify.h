// What a service manager hands the daemon through its environment: the notification
// socket (readiness, status, reload, stop and watchdog datagrams of sd_notify(3)), the
// journal's stream (JOURNAL_STREAM) and the credentials directory.
#pragma once
#include <time.h>

/// Sends one notification (assignments separated by '\n') to $NOTIFY_SOCKET without
/// blocking; 1 sent, 0 no socket named, -1 failed (the first failure is logged).
int notify_send(const char *state);
/// Remembers the display and the layout for the STATUS= line; sends nothing yet.
void notify_status(const char *display, const char *layout);
/// After every timer pass of the main loop: the first pass has drawn the first frame, so
/// it reports READY=1 with the status; with a watchdog (WATCHDOG_USEC, WATCHDOG_PID) it
/// sends WATCHDOG=1 every half interval and shortens *delay so that no ping is late.
void notify_loop(struct timespec *delay);
/// Before shutdown: RELOADING=1 for the restart on SIGHUP, STOPPING=1 otherwise.
void notify_shutdown(int restart);
/// The syslog priority prefix ("<3>", "<6>", "<7>") for a message of this level written
/// to descriptor fd when fd is the journal's stream (JOURNAL_STREAM "dev:ino"), else "".
const char *notify_journal_prefix(int fd, int level);
/// Whether path names a file directly inside $CREDENTIALS_DIRECTORY.
bool notify_credential(const char *path);
