/*
 * Runs a child on three pipes and, in one poll loop, feeds its input while draining both outputs,
 * so neither side stalls on a full pipe. The loop ends when both outputs reach end of file or the
 * deadline passes. The exit status is then collected within the same deadline, and a child that
 * overruns it is killed and reaped.
 */
#include "support/run_process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static long long now_ms()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

void exec_argv(const std::vector<std::string> &argv)
{
    std::vector<char *> args;
    for (const auto &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
}

RunResult run_process(const std::vector<std::string> &argv, const std::string &input, int timeout_ms)
{
    RunResult r;
    int in[2], out[2], err[2];
    // Close-on-exec drops the original descriptors at exec, while the dup2 copies on 0, 1 and 2
    // stay. Otherwise the child would hold the write end of its own input and never see end of
    // file.
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC))
        return r;

    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        exec_argv(argv);
    }
    // The parent must drop the child's ends: a read reports end of file only once the last write
    // end is closed.
    close(in[0]);
    close(out[1]);
    close(err[1]);

    // feed the input without blocking on a child that does not read it
    signal(SIGPIPE, SIG_IGN);
    fcntl(in[1], F_SETFL, O_NONBLOCK);
    size_t sent = 0;
    if (input.empty()) {
        close(in[1]);
        in[1] = -1;
    }

    long long deadline = now_ms() + timeout_ms;
    bool out_open = true, err_open = true;
    while (out_open || err_open) {
        long long left = deadline - now_ms();
        if (left <= 0)
            break;
        struct pollfd fds[3];
        int n = 0;
        int io = -1, oo = -1, eo = -1;
        if (in[1] >= 0) {
            fds[n] = {in[1], POLLOUT, 0};
            io = n++;
        }
        if (out_open) {
            fds[n] = {out[0], POLLIN, 0};
            oo = n++;
        }
        if (err_open) {
            fds[n] = {err[0], POLLIN, 0};
            eo = n++;
        }
        // An interrupted poll leaves revents at the zeros set above, so the round does nothing and
        // the remaining time is worked out afresh.
        if (poll(fds, n, (int)left) < 0 && errno != EINTR)
            break;
        char buf[4096];
        if (io >= 0 && fds[io].revents) {
            ssize_t w = write(in[1], input.data() + sent, input.size() - sent);
            if (w > 0)
                sent += w;
            // A child that closed its input makes the write fail, with EPIPE since SIGPIPE is
            // ignored. The rest of the input then counts as sent, and the outputs are still read.
            if (w < 0 && errno != EAGAIN)
                sent = input.size();
            if (sent == input.size()) {
                close(in[1]);
                in[1] = -1;
            }
        }
        if (oo >= 0 && fds[oo].revents) {
            ssize_t k = read(out[0], buf, sizeof buf);
            if (k > 0)
                r.out.append(buf, k);
            else
                out_open = false;
        }
        if (eo >= 0 && fds[eo].revents) {
            ssize_t k = read(err[0], buf, sizeof buf);
            if (k > 0)
                r.err.append(buf, k);
            else
                err_open = false;
        }
    }
    if (in[1] >= 0)
        close(in[1]);
    close(out[0]);
    close(err[0]);

    int status = 0;
    // An output still open here means that the deadline passed or poll failed. That includes a
    // grandchild keeping the pipe open after the child itself has ended.
    bool timed_out = out_open || err_open;
    if (timed_out)
        kill(pid, SIGKILL);
    // the pipes closed; the child is ending, give it the rest of the time
    while (!timed_out && waitpid(pid, &status, WNOHANG) == 0) {
        if (now_ms() > deadline) {
            kill(pid, SIGKILL);
            timed_out = true;
            break;
        }
        usleep(1000);
    }
    if (timed_out) {
        waitpid(pid, &status, 0);
        r.status = -1;
    } else if (WIFEXITED(status)) {
        r.status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        // A child ended by SIGKILL (9) from elsewhere gives 137.
        r.status = 128 + WTERMSIG(status);
    }
    return r;
}
