#include "core/pid.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/debug.h"
#include "core/qprintf.h"

// how many stale files one start may remove before it gives up
static const int max_passes = 16;

int pid_init(const char *pidfile)
{
    char tmpfile[256];
    qprintf(tmpfile, sizeof(tmpfile), "%s.%s", pidfile, "XXXXXX");

    // mkstemp may scribble on the template when it fails; report the name as formed
    char pattern[256];
    memcpy(pattern, tmpfile, sizeof(pattern));
    int fd = mkstemp(tmpfile);
    if (fd == -1) {
        message(0, "mkstemp(%s) failed: %s", pattern, strerror(errno));
        return -1;
    }

    if (fchmod(fd, 0644) == -1) {
        message(0, "fchmod(%s) failed: %s", tmpfile, strerror(errno));
        close(fd);
        unlink(tmpfile);
        return -1;
    }

    char buffer[16];
    int len = qprintf(buffer, sizeof(buffer), "%d\n", (int)getpid());
    if (write(fd, buffer, len) != len) {
        message(0, "write(%s) failed: %s", tmpfile, strerror(errno));
        close(fd);
        unlink(tmpfile);
        return -1;
    }
    close(fd);

    // each pass removes one stale file; a file that keeps coming back is someone's attack
    for (int pass = 0; link(tmpfile, pidfile) == -1; pass++) {
        if (errno != EEXIST) {
            message(0, "link(%s, %s) failed: %s", tmpfile, pidfile, strerror(errno));
            unlink(tmpfile);
            return -1;
        }
        if (pass == max_passes) {
            message(0, "PID file %s keeps coming back; giving up", pidfile);
            unlink(tmpfile);
            return -1;
        }

        // never follow a symlink, never wait for a FIFO's writer
        fd = open(pidfile, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd == -1 && errno == ENOENT)
            continue;  // vanished in between: try the link again
        bool regular = false;
        if (fd != -1) {
            struct stat st;
            regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
        } else if (errno != ELOOP) {  // ELOOP: a symlink, refused below
            message(0, "open(%s) failed: %s", pidfile, strerror(errno));
            unlink(tmpfile);
            return -1;
        }
        if (!regular) {
            message(0, "PID file %s is not a regular file", pidfile);
            if (fd != -1)
                close(fd);
            unlink(tmpfile);
            return -1;
        }

        ssize_t n = read(fd, buffer, sizeof(buffer) - 1);
        int read_errno = errno;
        close(fd);
        if (n < 0) {
            message(0, "read(%s) failed: %s", pidfile, strerror(read_errno));
            unlink(tmpfile);
            return -1;
        }
        buffer[n] = '\0';

        // a negative number would make kill() probe a process group
        int pid = 0;
        if (sscanf(buffer, "%d", &pid) != 1 || pid <= 0) {
            message(0, "scan(%s) failed.", pidfile);
            unlink(tmpfile);
            return -1;
        }

        if (pid == getpid()) {
            message(0, "%s already locked by us. uh-oh...", pidfile);
            unlink(tmpfile);
            return 0;
        }

        if (kill(pid, 0) == -1 && errno == ESRCH) {
            message(0, "removing stale PID file %s", pidfile);
            if (unlink(pidfile) == -1 && errno != ENOENT) {
                message(0, "unlink(%s) failed: %s", pidfile, strerror(errno));
                unlink(tmpfile);
                return pid;
            }
            continue;
        }

        unlink(tmpfile);
        return pid;
    }

    unlink(tmpfile);
    return 0;
}

int pid_exit(const char *pidfile)
{
    return unlink(pidfile);
}
