/*
 * Checks exec(), which has a forked worker run a shell command over and over and returns the
 * latest output the worker left. The first evaluation starts the worker and is empty, so the tests
 * poll with eval_until() or sleep. Workers run in real time, while the age of a stored value
 * follows the plugin's clock, which one test replaces. The fixture collects messages, from which
 * worker pids are read, and a temporary directory lets commands leave traces that a test can
 * count.
 */
#include "plugins/plugin_exec.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "expr/evaluator.h"
#include "support/ipc_check.h"
#include "support/plugin_env.h"
#include "support/worker_messages.h"

namespace {

void sleep_ms(int ms)
{
    struct timespec ts = {ms / 1000, (long)(ms % 1000) * 1000000L};
    nanosleep(&ts, nullptr);
}

// The expression exec(<cmd>, <delay>); a literal holds no single quote, so commands use double ones.
std::string exec_expr(const std::string &cmd, const std::string &delay)
{
    EXPECT_EQ(cmd.find('\''), std::string::npos);
    return "exec('" + cmd + "', " + delay + ")";
}

// Evaluates until the value equals want (bounded); returns the last value seen.
std::string eval_until(const std::string &expr, const std::string &want, int ms = 3000)
{
    // The last value is returned even when time runs out, so a failing comparison shows what was
    // there instead.
    std::string v;
    for (int waited = 0; waited <= ms; waited += 20) {
        v = eval_text(expr);
        if (v == want)
            break;
        sleep_ms(20);
    }
    return v;
}

// An independent CRC-16/MCRF4XX over the text's bytes, for the expected keys.
std::string key_of(const std::string &text)
{
    unsigned crc = 0xFFFF;
    for (unsigned char c : text) {
        // Bytes from 0x80 up enter sign-extended: 0xE4 is mixed in as 0xFFE4, which changes the
        // high byte of the register as well.
        crc ^= c >= 0x80 ? (0xFF00u | c) : c;
        for (int i = 0; i < 8; i++)
            crc = (crc & 1) ? (crc >> 1) ^ 0x8408 : crc >> 1;
    }
    char buf[8];
    // Printed without leading zeros, so a key may have fewer than four digits.
    snprintf(buf, sizeof(buf), "%x", crc & 0xFFFF);
    return buf;
}

struct PluginExec : ::testing::Test {
    WorkerMessages msgs;
    std::set<int> sems_before;
    // mkdtemp() writes the final name into this array, so it cannot be a string literal.
    char dir[32] = "/tmp/velmora-exec-XXXXXX";

    void SetUp() override
    {
        ASSERT_NE(mkdtemp(dir), nullptr);
        // Taken before the plugin starts, so that sets created later can be told from those
        // already on the system.
        sems_before = ipc_semaphore_sets();
        plugin_init_exec();
    }
    void TearDown() override
    {
        // The workers have to stop first; a command still running could write into the directory
        // while it is being removed.
        plugin_exit_exec();
        DeleteFunctions();
        std::string rm = std::string("rm -rf ") + dir;
        (void)!system(rm.c_str());
    }
    std::string file(const char *name) { return std::string(dir) + "/" + name; }
    // Worker pids from the "forked process" messages.
    std::vector<int> worker_pids()
    {
        std::vector<int> pids;
        for (const auto &t : msgs.texts()) {
            int pid;
            // The result 1 only says that a number was read after "forked process". Pids come out
            // in the order of the messages.
            if (sscanf(t.c_str(), "forked process %d for thread", &pid) == 1)
                pids.push_back(pid);
        }
        return pids;
    }
};

TEST_F(PluginExec, FirstEvaluationIsEmptyLaterOnesShowTheOutput)
{
    std::string e = exec_expr("echo hello", "100");
    EXPECT_EQ(eval_text(e), "");
    EXPECT_EQ(eval_until(e, "hello"), "hello");
    EXPECT_EQ(msgs.count("forked process " + std::to_string(worker_pids().at(0)) + " for thread exec-" +
                         key_of("echo hello")),
              1);
}

TEST_F(PluginExec, KeysAreCrc16AndNameTheWorker)
{
    // Known results check the helper itself before it is used to predict thread names.
    EXPECT_EQ(key_of("123456789"), "6f91");
    EXPECT_EQ(key_of("abc"), "61da");
    EXPECT_EQ(eval_text(exec_expr("abc", "1000")), "");
    ASSERT_EQ(worker_pids().size(), 1u);
    EXPECT_EQ(msgs.count("forked process " + std::to_string(worker_pids()[0]) + " for thread exec-61da"), 1);
    // a byte above 0x7F also sets the high byte of the register
    std::string high = "echo \xe4";
    EXPECT_EQ(eval_text(exec_expr(high, "1000")), "");
    ASSERT_EQ(worker_pids().size(), 2u);
    EXPECT_EQ(msgs.count("forked process " + std::to_string(worker_pids()[1]) + " for thread exec-" + key_of(high)),
              1);
}

TEST_F(PluginExec, OnlyTrailingLineEndsAreRemoved)
{
    // The doubled backslashes reach printf as escapes. Trailing \r and \n go in any mix, so
    // "a\nb\r\n\n" becomes "a\nb", while blanks at the end and line ends at the front stay.
    const struct {
        const char *printf_arg;  // what the command prints
        const char *shown;
    } cases[] = {
        {"hello\\n", "hello"},
        {"a\\nb\\r\\n\\n", "a\nb"},
        {"tail \\n", "tail "},
        {"\\r\\nlead", "\r\nlead"},
        {"\\n\\r\\n", ""},
    };
    std::vector<std::string> exprs;
    for (const auto &c : cases) {
        std::string cmd = std::string("printf \"") + c.printf_arg + "\"; touch " + file(c.shown[0] ? "x" : "empty");
        exprs.push_back(exec_expr(cmd, "50"));
        EXPECT_EQ(eval_text(exprs.back()), "");
    }
    // The last case is left out: its expected value is empty, which the first poll would match
    // before the command had run.
    for (size_t i = 0; i + 1 < exprs.size(); i++)
        EXPECT_EQ(eval_until(exprs[i], cases[i].shown), cases[i].shown) << cases[i].printf_arg;
    // a command that prints only line ends shows "" and is no read error
    for (int i = 0; i < 300 && access(file("empty").c_str(), F_OK) != 0; i++)
        sleep_ms(10);
    // The marker file shows that the command has printed; the pause lets the worker pass its
    // output on.
    sleep_ms(100);
    EXPECT_EQ(eval_text(exprs.back()), "");
    for (const auto &t : msgs.texts())
        EXPECT_EQ(t.find("could not read"), std::string::npos) << t;
}

TEST_F(PluginExec, OutputIsCutTo4095Bytes)
{
    std::string e = exec_expr("head -c 5000 /dev/zero | tr \"\\000\" x", "100");
    EXPECT_EQ(eval_text(e), "");
    std::string want(4095, 'x');
    // The size is compared first, so a failure prints a number and not thousands of letters.
    EXPECT_EQ(eval_until(e, want).size(), 4095u);
    EXPECT_EQ(eval_text(e), want);
}

TEST_F(PluginExec, CommandThatPrintsNothingIsReportedOnEveryRun)
{
    std::string e = exec_expr("true", "10");
    EXPECT_EQ(eval_text(e), "");
    // Waits for the message to come three times, which shows that it is repeated for each run and
    // not given once.
    EXPECT_TRUE(msgs.wait_for("exec error: could not read from pipe 'true': Success", 3, 3000));
    EXPECT_EQ(eval_text(e), "");
}

TEST_F(PluginExec, DelayBelowTenMillisecondsIsReplaced)
{
    // The message shows the delay cut to an integer: 9.9 appears as 9, and a value below the range
    // of int as the smallest int. Exactly 10 is accepted.
    const struct {
        const char *delay;
        const char *cmd;
        int truncated;  // -1: no message expected
    } cases[] = {{"9.9", "echo a", 9}, {"10", "echo b", -1}, {"-3", "echo c", -3}, {"0", "echo d", 0}, {"-10000000000", "echo e", -2147483647 - 1}};
    for (const auto &c : cases) {
        eval_text(exec_expr(c.cmd, c.delay));
        std::string m = std::string("exec(") + c.cmd + "): delay " + std::to_string(c.truncated) +
                        " is too short! using 10 msec";
        if (c.truncated != -1) {
            EXPECT_EQ(msgs.count(m), 1) << c.delay;
        }
    }
    EXPECT_EQ(msgs.count("exec(echo b): delay 10 is too short! using 10 msec"), 0);
    // the replaced delay still runs the command again and again
    std::string counter = file("runs");
    // Each run appends a dot and a newline, so the file's size is twice the number of runs.
    std::string e = exec_expr("echo . >> " + counter + "; wc -l < " + counter, "5");
    eval_text(e);
    sleep_ms(400);
    std::string runs = read_file(counter);
    // Four bytes are two runs, enough to show that the command was repeated.
    EXPECT_GE(runs.size(), 4u);
    // 400 ms at 10 ms per pause cannot make more than 40 runs
    EXPECT_LE(runs.size(), 2u * 41);
}

TEST_F(PluginExec, SeventeenthCommandFindsTheBufferFull)
{
    std::vector<std::string> exprs;
    // The buffer has room for 16 workers; the 17th command is turned away with a message and an
    // empty value.
    for (int i = 1; i <= 17; i++) {
        exprs.push_back(exec_expr("echo " + std::to_string(i), "200"));
        EXPECT_EQ(eval_text(exprs.back()), "");
    }
    EXPECT_EQ(msgs.count("cannot create exec thread <echo 17>: thread buffer full!"), 1);
    EXPECT_EQ(worker_pids().size(), 16u);
    for (int i = 1; i <= 16; i++)
        EXPECT_EQ(eval_until(exprs[i - 1], std::to_string(i)), std::to_string(i));
    // Takes the stored value past its 10 ms, so the evaluation below looks for the worker again.
    sleep_ms(20);
    EXPECT_EQ(eval_text(exprs[16]), "");
    EXPECT_EQ(msgs.count("internal error: could not find thread exec-" + key_of("echo 17")), 1);
    // no second start is tried
    EXPECT_EQ(msgs.count("cannot create exec thread <echo 17>: thread buffer full!"), 1);
}

TEST_F(PluginExec, CopiesAtMostOncePerTenMillisecondsOfAge)
{
    // Only the age of the stored value stands still with this clock; the worker keeps counting in
    // real time.
    FakeClock clock;
    std::string counter = file("n");
    std::string e = exec_expr("echo . >> " + counter + "; wc -l < " + counter, "10");
    EXPECT_EQ(eval_text(e), "");
    // an age of 0 copies again on every evaluation
    std::string first;
    for (int i = 0; i < 300 && first.empty(); i++) {
        sleep_ms(10);
        first = eval_text(e);
    }
    ASSERT_FALSE(first.empty());
    clock.advance(5);
    // Time for many more runs, so an unchanged value below can only be the stored one.
    sleep_ms(150);
    EXPECT_EQ(eval_text(e), first);  // 5 ms old: the stored value
    clock.advance(5);
    EXPECT_EQ(eval_text(e), first);  // 10 ms old: still fresh
    clock.advance(1);
    std::string later = eval_text(e);  // 11 ms: copied again
    // The command prints its own run count, so a fresh copy must show a larger number.
    EXPECT_GT(atoi(later.c_str()), atoi(first.c_str()));
}

TEST_F(PluginExec, EvaluationNeverWaitsForTheCommand)
{
    std::string e = exec_expr("sleep 3; echo late", "100");
    for (int i = 0; i < 3; i++) {
        auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(eval_text(e), "");
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
        // Far below the 3 seconds the command sleeps, yet roomy enough for the fork in the first
        // round.
        EXPECT_LT(ms.count(), 200);
        sleep_ms(20);
    }
}

TEST_F(PluginExec, ExitLeavesNoWorkerCommandSegmentOrSemaphore)
{
    std::string pidfile = file("pid");
    // The shell writes its own pid and then becomes the sleep through exec, so the pid in the file
    // is that of the running command.
    std::vector<std::string> exprs = {exec_expr("echo one", "10"),
                                      exec_expr("echo $$ > " + pidfile + "; exec sleep 30", "10")};
    for (const auto &e : exprs)
        eval_text(e);
    EXPECT_EQ(eval_until(exprs[0], "one"), "one");
    for (int i = 0; i < 300 && read_file(pidfile).empty(); i++)
        sleep_ms(10);
    int command = atoi(read_file(pidfile).c_str());
    ASSERT_GT(command, 0);

    // Pids and semaphore ids have to be gathered while the workers are alive; after the exit they
    // serve to check that nothing is left.
    std::vector<int> pids = worker_pids();
    ASSERT_EQ(pids.size(), 2u);
    std::vector<int> ours;
    // Semaphore sets are visible system-wide. A set counts as ours if it is new and was last used
    // by this process or one of its two workers.
    for (int id : ipc_semaphore_sets()) {
        int last = ipc_semaphore_last_pid(id);
        if (!sems_before.count(id) && (last == getpid() || last == pids[0] || last == pids[1]))
            ours.push_back(id);
    }
    EXPECT_FALSE(ours.empty());
    // One shared memory segment for each of the two workers.
    EXPECT_EQ(ipc_segments_created_by(getpid()).size(), 2u);

    plugin_exit_exec();
    EXPECT_TRUE(ipc_segments_created_by(getpid()).empty());
    for (int id : ours)
        EXPECT_FALSE(ipc_semaphore_exists(id)) << id;
    EXPECT_TRUE(no_children_left());
    // the command the worker was running goes with it
    EXPECT_TRUE(process_gone(command, 2000));
    plugin_init_exec();  // TearDown exits once more
}

}  // namespace
