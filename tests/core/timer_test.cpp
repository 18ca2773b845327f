/*
 * Checks the timer table against a fake clock, so that due times are exact and nothing really
 * sleeps. A test adds timers, moves the clock and calls pass, which runs timer_process once: due
 * callbacks run and the time to the next one comes back. The callbacks append their label to the
 * shared vector fired, which shows both which timers ran and in what order. Intervals are in
 * milliseconds, and the last argument of timer_add is 1 for a one-shot.
 */
#include "core/timer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/clock.h"
#include "support/messages.h"

namespace {

std::vector<std::string> fired;

void record(void *data)
{
    fired.push_back((const char *)data);
}

// Each test starts with an empty table and a fake clock at 1000 s.
class Timer : public testing::Test {
protected:
    void SetUp() override
    {
        fired.clear();
        struct timeval t = {1000, 0};
        clock_fake(&t);
    }
    void TearDown() override
    {
        clock_fake(nullptr);
    }
    // Runs one pass; returns the delay in microseconds, or -1.
    long long pass()
    {
        // Starts out of range, so a delay that was never stored fails the checks below.
        struct timespec d = {-1, -1};
        if (timer_process(&d) != 0)
            return -1;
        EXPECT_GE(d.tv_nsec, 0);
        EXPECT_LT(d.tv_nsec, 1000000000);
        // Microseconds match the clock's resolution: 1 s and 500000000 ns give 1500000.
        return (long long)d.tv_sec * 1000000 + d.tv_nsec / 1000;
    }
};

void slow(void *data)
{
    record(data);
    clock_advance(700);  // a callback that takes its time
}

void rearm(void *data)
{
    record(data);
    // Adds a new one-shot from inside the callback of the old one, so the table changes while a
    // pass is running.
    timer_add(rearm, data, 200, 1);
}

}  // namespace

TEST_F(Timer, EmptyTableStopsTheLoop)
{
    MessageCapture cap;
    // The 7 must survive, as a failed pass leaves the caller's delay alone.
    struct timespec d = {7, 7};
    EXPECT_EQ(timer_process(&d), -1);
    EXPECT_EQ(cap.texts(), std::vector<std::string>{"huh? not one single timer to process? dazed and confused..."});
    EXPECT_EQ(d.tv_sec, 7);
}

TEST_F(Timer, PeriodicIsDueAtOnceAndDelayIgnoresCallbackTime)
{
    timer_add(slow, (void *)"p", 1000, 0);
    // The full period is returned although the callback moved the clock by 700 ms, so the delay
    // counts from the time the pass began.
    EXPECT_EQ(pass(), 1000000);
    EXPECT_EQ(fired, std::vector<std::string>{"p"});
    // the callback took 700 ms of the period: the timer is due 300 ms from here
    clock_advance(299);
    EXPECT_EQ(pass(), 1000);
    EXPECT_EQ(fired.size(), 1u);
    clock_advance(1);
    EXPECT_EQ(pass(), 1000000);
    EXPECT_EQ(fired.size(), 2u);
}

TEST_F(Timer, LatePeriodicFiresOnceWithoutCatchUp)
{
    timer_add(record, (void *)"p", 100, 0);
    EXPECT_EQ(pass(), 100000);  // fired at 1000.000, due at 1000.100
    clock_advance(450);         // 350 ms late
    EXPECT_EQ(pass(), 100000);  // next due is now + 100 ms, not the old grid
    EXPECT_EQ(fired.size(), 2u);
    clock_advance(99);
    // The second firing was at 1000.450, so the next is due at 1000.550. At 1000.549 there is 1 ms
    // left.
    EXPECT_EQ(pass(), 1000);
    EXPECT_EQ(fired.size(), 2u);
}

TEST_F(Timer, EqualTimersFireInIndexOrder)
{
    timer_add(record, (void *)"a", 300, 0);
    timer_add(record, (void *)"b", 300, 0);
    timer_add(record, (void *)"c", 500, 0);
    EXPECT_EQ(pass(), 300000);
    EXPECT_EQ(fired, (std::vector<std::string>{"a", "b", "c"}));
    clock_advance(300);
    // At 1000.300 a and b fire and move on to 1000.600, while c is still due at 1000.500, 200 ms
    // away.
    EXPECT_EQ(pass(), 200000);
    EXPECT_EQ(fired, (std::vector<std::string>{"a", "b", "c", "a", "b"}));
}

TEST_F(Timer, OneShotFiresOnceAndItsSlotIsReused)
{
    timer_add(record, (void *)"once", 500, 1);
    timer_add(record, (void *)"p", 2000, 0);
    EXPECT_EQ(pass(), 500000);  // p fired; the one-shot waits 500 ms
    EXPECT_EQ(fired, std::vector<std::string>{"p"});
    clock_advance(499);
    EXPECT_EQ(pass(), 1000);
    clock_advance(1);
    // Now is 1000.500 and p is due at 1002.000.
    EXPECT_EQ(pass(), 1500000);
    EXPECT_EQ(fired, (std::vector<std::string>{"p", "once"}));

    int active = -1;
    // The freed slot still counts towards the table's size, but no longer as active.
    EXPECT_EQ(timer_slots(&active), 2);
    EXPECT_EQ(active, 1);
    // the new periodic timer takes slot 0, so it fires before p when both are due
    timer_add(record, (void *)"q", 1500, 0);
    EXPECT_EQ(timer_slots(&active), 2);
    EXPECT_EQ(active, 2);
    clock_advance(1500);
    fired.clear();
    // Now is 1002.000: q is due next at 1003.500 and p at 1004.000, so q sets the delay.
    EXPECT_EQ(pass(), 1500000);
    EXPECT_EQ(fired, (std::vector<std::string>{"q", "p"}));
}

TEST_F(Timer, LastOneShotEndsTheLoop)
{
    MessageCapture cap;
    // A one-shot with interval 0 is due at once, and firing it empties the table within the pass.
    timer_add(record, (void *)"once", 0, 1);
    EXPECT_EQ(pass(), -1);
    EXPECT_EQ(fired, std::vector<std::string>{"once"});
    EXPECT_EQ(cap.texts(), std::vector<std::string>{"huh? not one single timer left? dazed and confused..."});
    int active = -1;
    EXPECT_EQ(timer_slots(&active), 1);
    EXPECT_EQ(active, 0);
}

TEST_F(Timer, SelfRearmingOneShotAlternatesBetweenTwoSlots)
{
    timer_add(rearm, (void *)"r", 200, 1);
    for (int i = 1; i <= 4; i++) {
        clock_advance(200);
        EXPECT_EQ(pass(), 200000);
        int active = -1;
        // The old timer still has its slot while its callback runs, so the new one needs a second.
        // After that the two take turns, and the table does not grow.
        EXPECT_EQ(timer_slots(&active), 2);
        EXPECT_EQ(active, 1);
    }
    EXPECT_EQ(fired.size(), 4u);
}

TEST_F(Timer, TimerAddedDuringThePassFiresInItWhenTheClockStands)
{
    struct Add {
        static void cb(void *data)
        {
            // Recording comes first, so the size is 1 only on the first call and a single timer is
            // added.
            record(data);
            if (fired.size() == 1)
                timer_add(record, (void *)"late", 0, 1);
        }
    };
    timer_add(Add::cb, (void *)"first", 1000, 0);
    EXPECT_EQ(pass(), 1000000);
    // The added timer is due at the unchanged time and sits behind the running one, so the same
    // pass still reaches it.
    EXPECT_EQ(fired, (std::vector<std::string>{"first", "late"}));
}

TEST_F(Timer, ZeroIntervalPeriodicGivesZeroDelay)
{
    timer_add(record, (void *)"z", 0, 0);
    EXPECT_EQ(pass(), 0);
    EXPECT_EQ(pass(), 0);
    EXPECT_EQ(fired.size(), 2u);
}

TEST_F(Timer, MicrosecondBorrowAndCarry)
{
    // one-shot added at 9.900100 s with 100 ms: due at 10.000100 s (carry)
    struct timeval t = {9, 900100};
    clock_fake(&t);
    timer_add(record, (void *)"x", 100, 1);
    // Sets the clock back by 100 us. Then 10.000100 less 9.900000 needs a borrow from the seconds
    // and gives 0.100100 s.
    t = {9, 900000};
    clock_fake(&t);
    struct timespec d;
    ASSERT_EQ(timer_process(&d), 0);
    EXPECT_EQ(d.tv_sec, 0);
    EXPECT_EQ(d.tv_nsec, 100100000);

    // 1999 ms from 5.999999 s: seconds + 1, then one carry
    timer_exit();
    t = {5, 999999};
    clock_fake(&t);
    timer_add(record, (void *)"y", 1999, 1);
    t = {5, 0};
    clock_fake(&t);
    ASSERT_EQ(timer_process(&d), 0);
    // Due at 5.999999 + 1.999 = 7.998999 s, which is 2.998999 s from 5 s.
    EXPECT_EQ(d.tv_sec, 2);
    EXPECT_EQ(d.tv_nsec, 998999000);
}
