#include "daemon/mainloop.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "config/cfg.h"
#include "core/clock.h"
#include "core/debug.h"
#include "core/footprint.h"
#include "core/notify.h"
#include "core/pid.h"
#include "core/poller.h"
#include "core/pump.h"
#include "core/timer.h"
#include "daemon/subsystem.h"
#include "expr/evaluator.h"

// Touches no lock, allocator or stream: the loop reports the signal after waking.
static void handler(int signal)
{
    got_signal = signal;
}

static const int stop_signals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM};

static void stop_signal_set(sigset_t *set)
{
    sigemptyset(set);
    for (int sig : stop_signals)
        sigaddset(set, sig);
}

void mainloop_signals()
{
    struct sigaction sa;
    memset(&sa, 0, sizeof(sa));
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    // stays installed; no SA_RESTART, so that a stop ends any blocking call at once
    sa.sa_flags = 0;
    for (int sig : stop_signals)
        sigaction(sig, &sa, nullptr);

    sigset_t set;
    stop_signal_set(&set);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

void mainloop_block_signals()
{
    sigset_t set;
    stop_signal_set(&set);
    sigprocmask(SIG_BLOCK, &set, nullptr);
}

void mainloop_signals_after_restart()
{
    sigset_t now;
    sigprocmask(SIG_SETMASK, nullptr, &now);
    for (int sig : stop_signals)
        if (sigismember(&now, sig)) {
            mainloop_signals();
            return;
        }
}

void mainloop_abort()
{
    subsystem_stop();
    exit(1);
}

int mainloop_run()
{
    struct timespec delay;
    // Two seconds into the loop every widget and driver timer has run: what ran only at
    // start-up need not stay resident.
    struct timeval release;
    clock_after(&release, 2000);
    bool released = false;
    while (got_signal == 0) {
        if (timer_process(&delay) < 0)
            break;
        // output waiting on the display's clock: the loop wakes when the next byte is due
        pump_run(&delay);
        // the first frame is on the display
        mainloop_ready();
        pump_attach(1);
        if (!released && clock_reached(&release)) {
            footprint_release();
            released = true;
        }
        notify_loop(&delay);
        // a signal that came while the timers ran must not wait out a whole delay
        if (got_signal)
            break;
        // descriptors (the protocol server's) and the next timer together
        poller_wait(&delay);
    }
    pump_attach(0);
    if (got_signal)
        message(2, "velmora: got signal %d", (int)got_signal);
    message(2, "velmora: leaving main loop");
    return got_signal;
}

// The detached daemon's end of the channel to the process that started it; -1 once ready.
static int ready_fd = -1;

// The process that started the daemon: prints what the daemon reports and exits 0 only
// once it says its display runs, 1 when it ends before that.
[[noreturn]] static void wait_for_daemon(int fd, pid_t child)
{
    waitpid(child, nullptr, 0);
    std::string text;
    char buf[512];
    bool ready = false;
    for (;;) {
        ssize_t n = read(fd, buf, sizeof(buf));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text.append(buf, (size_t)n);
        size_t nul = text.find('\0');
        if (nul != std::string::npos) {
            text.resize(nul);
            ready = true;
            break;
        }
    }
    fputs(text.c_str(), stderr);
    fflush(stderr);
    _exit(ready ? 0 : 1);
}

void mainloop_ready()
{
    if (ready_fd < 0)
        return;
    message_relay(-1);
    send(ready_fd, "", 1, MSG_NOSIGNAL);
    close(ready_fd);
    ready_fd = -1;
}

void daemonize(const char *pidfile)
{
    message(2, "velmora: going background...");

    int channel[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel) != 0) {
        message(0, "socketpair() failed: %s", strerror(errno));
        mainloop_abort();
    }

    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid < 0) {
        message(0, "fork(#1) failed: %s", strerror(errno));
        mainloop_abort();
    }
    if (pid > 0) {
        close(channel[1]);
        wait_for_daemon(channel[0], pid);
    }
    close(channel[0]);
    ready_fd = channel[1];
    fcntl(ready_fd, F_SETFL, fcntl(ready_fd, F_GETFL) | O_NONBLOCK);

    setsid();

    pid = fork();
    if (pid < 0) {
        message(0, "fork(#2) failed: %s", strerror(errno));
        mainloop_abort();
    }
    if (pid > 0)
        exit(0);

    if (chdir("/") != 0) {
        message(0, "chdir(\"/\") failed: %s", strerror(errno));
        mainloop_abort();
    }

    umask(0);

    if (freopen("/dev/null", "r", stdin) == nullptr) {
        message(0, "freopen (/dev/null) failed: %s", strerror(errno));
        mainloop_abort();
    }

    int fd = open("/dev/null", O_WRONLY, 0666);
    if (fd < 0) {
        message(0, "open (/dev/null) failed: %s", strerror(errno));
        mainloop_abort();
    }
    fflush(stdout);
    dup2(fd, 1);
    fflush(stderr);
    dup2(fd, 2);
    if (fd > 2)
        close(fd);
    // from here on the terminal hears only through the channel
    message_relay(ready_fd);

    signal(SIGINT, SIG_IGN);
    signal(SIGQUIT, SIG_IGN);

    int other = pid_init(pidfile);
    if (other < 0)
        mainloop_abort();
    if (other > 0) {
        message(0, "velmora already running as process %d", other);
        mainloop_abort();
    }

    running_background = 1;
}

void interactive_mode(FILE *in, FILE *out)
{
    char line[1024];

    fprintf(out, "\neval> ");
    fflush(out);
    for (;;) {
        if (fgets(line, sizeof(line), in) == nullptr || feof(in))
            break;

        size_t len = strlen(line);
        if (len > 0 && line[len - 1] == '\n')
            line[--len] = '\0';

        if (len > 0) {
            void *tree = nullptr;
            if (Compile(line, &tree) == 0) {
                RESULT result = {0, 0, 0.0, nullptr};
                Eval(tree, &result);
                if (result.type == R_NUMBER)
                    fprintf(out, "%g\n", result.number);
                else if (result.type == R_STRING)
                    fprintf(out, "'%s'\n", result.string);
                else if (result.type == (R_NUMBER | R_STRING))
                    fprintf(out, "'%s' (%g)\n", result.string, result.number);
                else
                    fprintf(out, "internal error: unknown result type %d\n", result.type);
                DelResult(&result);
            }
            DelTree(tree);
        }
        fprintf(out, "eval> ");
        fflush(out);
    }
    fprintf(out, "\n");
    fflush(out);
}
