/*
 * Drives the poller with real pipes: poller_add registers a read end, and poller_wait runs the
 * callbacks of ready descriptors and returns how many it ran. The callbacks append their
 * descriptor to the shared vector seen, which the tests compare with the pipes they wrote to. The
 * fixture empties seen before a test and calls poller_exit after it.
 */
#include "core/poller.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <vector>

namespace {

struct Pipe {
    int fd[2];
    Pipe() { EXPECT_EQ(pipe(fd), 0); }
    ~Pipe()
    {
        close(fd[0]);
        close(fd[1]);
    }
};

std::vector<int> seen;

void note(int fd, int revents, void *)
{
    if (revents & POLLIN) seen.push_back(fd);
}

// Removes the other descriptor of the pair, whose event must then not arrive.
void remove_other(int fd, int, void *data)
{
    seen.push_back(fd);
    poller_remove(*(int *)data);
}

struct PollerTest : ::testing::Test {
    void SetUp() override { seen.clear(); }
    void TearDown() override { poller_exit(); }
};

TEST_F(PollerTest, RunsTheCallbacksOfReadyDescriptorsOnly)
{
    Pipe a, b;
    ASSERT_EQ(poller_add(a.fd[0], POLLIN, note, nullptr), 0);
    ASSERT_EQ(poller_add(b.fd[0], POLLIN, note, nullptr), 0);
    ASSERT_EQ(write(b.fd[1], "x", 1), 1);
    struct timespec delay = {1, 0};
    EXPECT_EQ(poller_wait(&delay), 1);
    EXPECT_EQ(seen, std::vector<int>{b.fd[0]});
    // Running a callback does not use up its registration, so both descriptors still count.
    EXPECT_EQ(poller_count(), 2);
}

TEST_F(PollerTest, WaitsOutTheDelayWhenNothingIsReady)
{
    Pipe a;
    poller_add(a.fd[0], POLLIN, note, nullptr);
    struct timespec delay = {0, 50 * 1000 * 1000};
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(poller_wait(&delay), 0);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    // The bound is 5 ms below the 50 ms asked for, which leaves slack for rounding.
    EXPECT_GE(ms, 45);
    EXPECT_TRUE(seen.empty());
}

TEST_F(PollerTest, ADescriptorRemovedByAnEarlierCallbackGetsNoEvent)
{
    Pipe a, b;
    // Each callback is given the opposite pipe's read end. Whichever runs first removes the other,
    // so the result is the same in either order: one callback run, one registration left.
    int other_a = b.fd[0], other_b = a.fd[0];
    poller_add(a.fd[0], POLLIN, remove_other, &other_a);
    poller_add(b.fd[0], POLLIN, remove_other, &other_b);
    ASSERT_EQ(write(a.fd[1], "x", 1), 1);
    ASSERT_EQ(write(b.fd[1], "x", 1), 1);
    struct timespec delay = {1, 0};
    EXPECT_EQ(poller_wait(&delay), 1);
    EXPECT_EQ(seen.size(), 1u);
    EXPECT_EQ(poller_count(), 1);
}

void on_alarm(int) {}

TEST_F(PollerTest, ASignalCutsTheWaitShort)
{
    Pipe a;
    poller_add(a.fd[0], POLLIN, note, nullptr);
    struct sigaction sa = {}, old = {};
    sa.sa_handler = on_alarm;
    sa.sa_flags = SA_RESTART;  // as the daemon installs its handler: poll still returns
    sigaction(SIGALRM, &sa, &old);
    // The zero interval makes the alarm fire once, after 50 ms, well inside the 5 s wait.
    struct itimerval it = {{0, 0}, {0, 50 * 1000}};
    setitimer(ITIMER_REAL, &it, nullptr);
    struct timespec delay = {5, 0};
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(poller_wait(&delay), 0);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT(ms, 2000);
    sigaction(SIGALRM, &old, nullptr);
}

}  // namespace
