#include "plugins/netclient.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "support/private_net.h"
#include "support/stop_signal.h"

namespace {

int entries(const char *dir)
{
    int n = 0;
    DIR *d = opendir(dir);
    if (d == nullptr)
        return -1;
    while (readdir(d) != nullptr)
        n++;
    closedir(d);
    return n;
}

// Elapsed milliseconds of one lookup that is expected to fail with want_errno.
long failed_lookup(const char *host, long budget_ms, int want_errno)
{
    struct in_addr addr;
    long t0 = net_now_ms();
    errno = 0;
    int r = net_lookup(host, &addr, t0 + budget_ms);
    long ms = net_now_ms() - t0;
    if (r != -1 || errno != want_errno) {
        fprintf(stderr, "lookup of %s: %d, errno %d (want %d)\n", host, r, errno, want_errno);
        return -1;
    }
    return ms;
}

TEST(NetLookup, DottedAddressesNeedNoLookup)
{
    struct in_addr addr;
    ASSERT_EQ(net_lookup("127.0.0.1", &addr, net_now_ms()), 0);  // even with no time left
    EXPECT_EQ(addr.s_addr, htonl(INADDR_LOOPBACK));
    ASSERT_EQ(net_lookup("localhost", &addr, net_now_ms() + 2000), 0);
    EXPECT_EQ(addr.s_addr, htonl(INADDR_LOOPBACK));
    EXPECT_EQ(net_lookup("", &addr, net_now_ms() + 2000), -1);
}

// A name server that never answers: each lookup ends at its deadline or at a stop
// signal, later lookups of the same name share the one still running, a forked child
// does not wait for its parent's, and once the resolver gives up no thread or
// descriptor of it remains.
TEST(NetLookup, SilentNameServerIsBoundedAndLeavesNothingBehind)
{
    std::string why = private_net_unavailable();
    if (!why.empty())
        GTEST_SKIP() << "no private network namespace (" << why << ")";
    int code = private_net_run(
        "nameserver 127.0.0.1\noptions timeout:1 attempts:1\n",
        [] {
            int threads = entries("/proc/self/task"), fds = entries("/proc/self/fd");
            long ms = failed_lookup("mail.silent.test", 300, ETIMEDOUT);
            if (ms < 250 || ms > 500)
                return fprintf(stderr, "first lookup took %ld ms\n", ms), 1;
            // a child forked while the lookup runs looks up afresh
            pid_t pid = fork();
            if (pid == 0) {
                struct in_addr addr;
                bool fresh = net_lookup("localhost", &addr, net_now_ms() + 200) == 0;
                ms = failed_lookup("mail.silent.test", 200, ETIMEDOUT);
                _exit(fresh && ms >= 150 ? 0 : 1);
            }
            int status = -1;
            if (waitpid(pid, &status, 0) != pid || status != 0)
                return fprintf(stderr, "forked child: status %d\n", status), 7;
            for (int i = 0; i < 5; i++)
                if (failed_lookup("mail.silent.test", 50, ETIMEDOUT) < 0)
                    return 2;
            if (entries("/proc/self/task") > threads + 1)
                return fprintf(stderr, "%d threads, %d before\n", entries("/proc/self/task"), threads), 3;
            {
                StopSignal stop(100);
                ms = failed_lookup("other.silent.test", 5000, EINTR);
                if (ms < 0 || ms > 250)
                    return fprintf(stderr, "stopped lookup took %ld ms\n", ms), 4;
            }
            // after the resolver's own time-out of a second: back to where it began
            for (int i = 0; i < 400; i++) {
                if (entries("/proc/self/task") == threads && entries("/proc/self/fd") == fds)
                    break;
                usleep(10000);
            }
            if (entries("/proc/self/task") != threads || entries("/proc/self/fd") != fds)
                return fprintf(stderr, "%d threads (%d before), %d descriptors (%d before)\n",
                               entries("/proc/self/task"), threads, entries("/proc/self/fd"), fds),
                       5;
            // the late answer of the resolver is taken at once
            if (failed_lookup("mail.silent.test", 50, ENOENT) < 0)
                return 6;
            return 0;
        },
        20000);
    EXPECT_EQ(code, 0);
}

}  // namespace
