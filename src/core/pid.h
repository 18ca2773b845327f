// The PID file: created atomically through a hard link, stale files removed.
#pragma once

/// 0 when we hold the file now, -1 on error (logged), else the live owner's pid.
int pid_init(const char *pidfile);
/// Removes the file; returns unlink's result.
int pid_exit(const char *pidfile);
