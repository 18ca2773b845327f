/*
 * Tests worker processes together with the System V semaphore and shared memory they use. A test
 * typically creates a segment and a lock, starts a worker with thread_create, waits for a sign of
 * life through the segment or a pipe, and then checks what thread_destroy leaves behind. Worker
 * bodies run in a forked child, so they report back only through shared memory, pipes or their
 * exit status. The interposed kill and fork are steered by file-wide flags, which a test must set
 * back before it goes on.
 */
#include "core/thread.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <dlfcn.h>
#include <fstream>
#include <gtest/gtest.h>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "support/ipc_check.h"
#include "support/messages.h"

// kill and fork are interposed here: kill records what would be sent (and never lets
// 0 or -1 through, which would signal the whole test run), fork can be made to fail
static bool record_kills = false;
// Pairs of pid and signal in call order, filled only while record_kills is set.
static std::vector<std::pair<int, int>> kills;
static bool fail_fork = false;

// Being defined in the test program, this takes the place of the C library's kill for calls bound
// to that name. A pid of 0 or -1 is recorded but answered with success and not sent on.
extern "C" int kill(pid_t pid, int sig)
{
    if (record_kills)
        kills.push_back({pid, sig});
    if (pid == 0 || pid == -1)
        return 0;
    // The system call is made directly because calling kill here would recurse.
    return (int)syscall(SYS_kill, pid, sig);
}

// With fail_fork set it acts like a system out of processes: -1 with errno EAGAIN, and no child.
// Otherwise it passes the call on.
extern "C" pid_t fork()
{
    if (fail_fork) {
        errno = EAGAIN;
        return -1;
    }
    // RTLD_NEXT finds the next definition after this one, the C library's. The lookup is done once
    // and kept.
    static pid_t (*real)() = (pid_t(*)())dlsym(RTLD_NEXT, "fork");
    return real();
}

static void sleep_ms(int ms)
{
    // Nanoseconds must stay below one second, hence the split: 1500 ms becomes 1 s and 500000000
    // ns.
    struct timespec ts = {ms / 1000, (long)(ms % 1000) * 1000000L};
    nanosleep(&ts, nullptr);
}

// Reads the lock's raw count: 1 is free, 0 is held.
static int sem_value(int semid)
{
    return semctl(semid, 0, GETVAL);
}

// Worker bodies. Each gets its parameters through data, as the plugins' workers do.
struct Shared {
    // Lives in the test's memory and is copied to the worker by fork. Only the bytes behind buf
    // are really shared, since they lie in the attached segment.
    int semid;
    char *buf;
};

// Keeps the lock for 300 ms between two writes, so a reader that ignored the lock would find
// "partial".
static void write_slowly_under_lock(void *data)
{
    Shared *s = (Shared *)data;
    mutex_lock(s->semid);
    strcpy(s->buf, "partial");
    sleep_ms(300);
    strcpy(s->buf, "complete");
    mutex_unlock(s->semid);
    // Returning would end the worker, so it sleeps until it is killed.
    for (;;)
        pause();
}

// Never unlocks. The text "held" tells the test that the lock has been taken.
static void hold_lock_forever(void *data)
{
    Shared *s = (Shared *)data;
    mutex_lock(s->semid);
    strcpy(s->buf, "held");
    for (;;)
        pause();
}

// One byte on the pipe proves that the worker's body is running, and with it that the set-up done
// before the body is over.
static void signal_then_wait(void *data)
{
    int fd = *(int *)data;
    (void)!write(fd, "x", 1);
    for (;;)
        pause();
}

static void return_at_once(void *) {}

// Waits (bounded) until the worker has said it is ready on the pipe.
static bool ready(int fd)
{
    struct pollfd p = {fd, POLLIN, 0};
    // Without the 3 s limit a worker that never started would hang the test in read.
    if (poll(&p, 1, 3000) != 1)
        return false;
    char c;
    return read(fd, &c, 1) == 1;
}

// Reads to the end of the stream instead of asking for a size, as files under /proc report a size
// of 0. Zero bytes are kept, which the cmdline checks rely on.
static std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The start of the process's own argument storage, as the kernel reports it.
static char *own_argument_storage()
{
    std::string stat = read_file("/proc/self/stat");
    // The command name stands in parentheses and may itself hold spaces or a parenthesis, so the
    // split starts after the last one. The 2 skips ") ".
    std::istringstream rest(stat.substr(stat.rfind(')') + 2));
    std::string field;
    // fields after the command name start at number 3; arg_start is number 48
    for (int n = 3; n <= 48; n++)
        rest >> field;
    return (char *)std::stoul(field);
}

TEST(Thread, WorkerWritesUnderTheLockAndTheDaemonReadsAWholeResult)
{
    MessageCapture capture;
    void *mem = nullptr;
    int shmid = shm_create(&mem, 64);
    ASSERT_GE(shmid, 0);
    int semid = mutex_create();
    ASSERT_GE(semid, 0);
    Shared s = {semid, (char *)mem};

    int pid = thread_create("writer", write_slowly_under_lock, &s);
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(capture.has("forked process " + std::to_string(pid) + " for thread writer"));

    // the worker has the lock once it wrote anything; taking it must wait for the whole result
    for (int i = 0; i < 300 && s.buf[0] == '\0'; i++)
        sleep_ms(10);
    // The loop above gives up after about 3 s, so this tells a worker that never wrote from one
    // caught in the middle.
    ASSERT_NE(s.buf[0], '\0');
    // Blocks while the worker is still in its 300 ms sleep, and returns once "complete" is in
    // place.
    mutex_lock(semid);
    std::string seen = s.buf;
    mutex_unlock(semid);
    EXPECT_EQ(seen, "complete");

    // Must come before the lock and the segment are removed, as the worker still has both in use.
    thread_destroy(pid);
    EXPECT_TRUE(no_children_left());
    mutex_destroy(semid);
    shm_destroy(shmid, mem);
    EXPECT_FALSE(ipc_semaphore_exists(semid));
    struct shmid_ds ds;
    EXPECT_LT(shmctl(shmid, IPC_STAT, &ds), 0);
}

TEST(Thread, WorkerKilledWhileHoldingTheLockLeavesItFree)
{
    void *mem = nullptr;
    int shmid = shm_create(&mem, 16);
    ASSERT_GE(shmid, 0);
    int semid = mutex_create();
    ASSERT_GE(semid, 0);
    Shared s = {semid, (char *)mem};

    int pid = thread_create("holder", hold_lock_forever, &s);
    ASSERT_GT(pid, 0);
    for (int i = 0; i < 300 && strcmp(s.buf, "held") != 0; i++)
        sleep_ms(10);
    ASSERT_STREQ(s.buf, "held");
    EXPECT_EQ(sem_value(semid), 0);

    thread_destroy(pid);
    // The worker never unlocks, so the count can only have come back to 1 through the way it was
    // ended.
    EXPECT_EQ(sem_value(semid), 1);
    EXPECT_TRUE(no_children_left());

    mutex_destroy(semid);
    shm_destroy(shmid, mem);
}

TEST(Thread, FreshLockIsFreeAndLockUnlockToggleIt)
{
    int semid = mutex_create();
    ASSERT_GE(semid, 0);
    struct semid_ds ds;
    ASSERT_EQ(semctl(semid, 0, IPC_STAT, &ds), 0);
    EXPECT_EQ(ds.sem_perm.mode & 0777, 0600u);
    EXPECT_EQ(ds.sem_nsems, 1u);
    EXPECT_EQ(sem_value(semid), 1);
    mutex_lock(semid);
    EXPECT_EQ(sem_value(semid), 0);
    mutex_unlock(semid);
    EXPECT_EQ(sem_value(semid), 1);
    mutex_destroy(semid);
    EXPECT_FALSE(ipc_semaphore_exists(semid));
}

TEST(Thread, SegmentIsPrivateOwnerOnlyAndOfTheAskedSize)
{
    void *mem = nullptr;
    int shmid = shm_create(&mem, 4096);
    ASSERT_GE(shmid, 0);
    ASSERT_NE(mem, nullptr);
    struct shmid_ds ds;
    ASSERT_EQ(shmctl(shmid, IPC_STAT, &ds), 0);
    EXPECT_EQ(ds.shm_perm.mode & 0777, 0600u);
    // A private key cannot be looked up by another process, so the segment is reached by its id
    // alone.
    EXPECT_EQ(ds.shm_perm.__key, IPC_PRIVATE);
    EXPECT_EQ(ds.shm_segsz, 4096u);
    // Touches the last byte asked for. The kernel hands out new segments filled with zeros.
    EXPECT_EQ(((char *)mem)[4095], '\0');
    shm_destroy(shmid, mem);
    EXPECT_LT(shmctl(shmid, IPC_STAT, &ds), 0);
}

TEST(Thread, SegmentThatCannotBeCreatedIsReportedAndLeavesTheBufferAlone)
{
    MessageCapture capture;
    int marker = 0;
    // A valid address that is not a segment, so any store to mem on the failure path would show.
    void *mem = &marker;
    EXPECT_EQ(shm_create(&mem, -1), -1);
    EXPECT_EQ(mem, &marker);
    EXPECT_EQ(capture.texts(), std::vector<std::string>{"fatal error: shmget() failed: Invalid argument"});
}

TEST(Thread, WorkerIsListedUnderItsNameCutOrPaddedToTheInvocationName)
{
    char *argv0 = own_argument_storage();
    std::string original = argv0;
    // "plugin_kvv" has 10 characters and must be shorter than the program's own name for the
    // padding case to mean anything.
    ASSERT_GT(original.size(), 12u);
    // Points at the real argument storage, not a copy, because the kernel builds /proc/PID/cmdline
    // from that memory.
    char *argv[2] = {argv0, nullptr};
    thread_argc = 1;
    thread_argv = argv;

    struct Case {
        std::string name, listed;
    };
    // Is 20 characters too long, so only the part that fits may be stored. Writing more would run
    // over what follows the name.
    std::string longer(original.size() + 20, 'w');
    std::vector<Case> cases = {
        {"plugin_kvv", "plugin_kvv" + std::string(original.size() - 10, '\0')},
        {longer, longer.substr(0, original.size())},
    };
    for (const Case &c : cases) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        int pid = thread_create(c.name.c_str(), signal_then_wait, &fds[1]);
        ASSERT_GT(pid, 0);
        // The listing may be read only now, since before the worker's byte arrives the name might
        // not be written yet.
        ASSERT_TRUE(ready(fds[0]));
        std::string cmdline = read_file("/proc/" + std::to_string(pid) + "/cmdline");
        // the old terminator stays, so the listing still ends the name there
        ASSERT_GT(cmdline.size(), original.size());
        EXPECT_EQ(cmdline.substr(0, original.size()), c.listed) << c.name;
        EXPECT_EQ(cmdline[original.size()], '\0');
        thread_destroy(pid);
        close(fds[0]);
        close(fds[1]);
    }
    // the daemon's own name is untouched
    EXPECT_EQ(std::string(argv0), original);

    // With no arguments on record there is no storage to write to, and the worker keeps the
    // inherited name.
    thread_argc = 0;
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    int pid = thread_create("plugin_kvv", signal_then_wait, &fds[1]);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(ready(fds[0]));
    std::string cmdline = read_file("/proc/" + std::to_string(pid) + "/cmdline");
    EXPECT_EQ(cmdline.substr(0, original.size() + 1), original + std::string(1, '\0'));
    thread_destroy(pid);
    close(fds[0]);
    close(fds[1]);
    // argv is a local array, so the global pointer must not outlive this test.
    thread_argv = nullptr;
    EXPECT_TRUE(no_children_left());
}

TEST(Thread, WorkerWhoseFunctionReturnsExitsWithStatusZero)
{
    int pid = thread_create("brief", return_at_once, nullptr);
    ASSERT_GT(pid, 0);
    // Starts at -1 so that a status never filled in is not taken for success.
    int status = -1;
    pid_t r = 0;
    for (int i = 0; i < 300 && r == 0; i++) {
        // WNOHANG returns 0 while the child still runs, which lets the loop give up after about 3
        // s instead of blocking.
        r = waitpid(pid, &status, WNOHANG);
        if (r == 0)
            sleep_ms(10);
    }
    ASSERT_EQ(r, pid);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(Thread, DestroySendsSigkillToRealWorkersOnlyAndReapsThem)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    int pid = thread_create("victim", signal_then_wait, &fds[1]);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(ready(fds[0]));

    kills.clear();
    record_kills = true;
    thread_destroy(0);
    thread_destroy(-1);
    // Copied before the real worker is destroyed, so that calls made for 0 and -1 can be told from
    // the later ones.
    std::vector<std::pair<int, int>> none = kills;
    thread_destroy(pid);
    record_kills = false;

    EXPECT_TRUE(none.empty());
    // A negative pid addresses the whole process group, which takes in commands the worker
    // started. The worker itself is signalled second.
    std::vector<std::pair<int, int>> expected = {{-pid, SIGKILL}, {pid, SIGKILL}};
    EXPECT_EQ(kills, expected);
    EXPECT_TRUE(no_children_left());
    EXPECT_TRUE(process_gone(pid, 1000));
    close(fds[0]);
    close(fds[1]);
}

TEST(Thread, FailedForkReturnsMinusOneWithOneMessageAndStartsNothing)
{
    MessageCapture capture;
    fail_fork = true;
    int pid = thread_create("nofork", return_at_once, nullptr);
    // Reset before any check, so that a failing one cannot leave later forks broken.
    fail_fork = false;
    EXPECT_EQ(pid, -1);
    EXPECT_EQ(capture.texts(), std::vector<std::string>{"fatal error: fork(nofork) failed: Resource temporarily unavailable"});
    EXPECT_TRUE(no_children_left());
}

// A worker that runs a command with a child of its own, as the command worker does, and
// reports the command's background pid on the pipe.
static void run_command_then_wait(void *data)
{
    int fd = *(int *)data;
    // The shell prints the background pid and then becomes a sleep itself through exec. The
    // command thus stays two processes, and the pipe stays open after the one line has been read.
    FILE *p = popen("sleep 30 & echo $!; exec sleep 30", "r");
    int bg = 0;
    // A pid of -1 makes the test's check for a positive pid fail, instead of leaving the daemon
    // waiting for a report.
    if (p == nullptr || fscanf(p, "%d", &bg) != 1)
        bg = -1;
    (void)!write(fd, &bg, sizeof(bg));
    for (;;)
        pause();
}

TEST(Thread, WorkerOfADaemonThatDiesRemovesItsSegmentAndLockAndEndsItsCommand)
{
    int fds[2], from_worker[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(pipe(from_worker), 0);
    // The daemon has to be a process of its own, because the test kills it and watches what its
    // worker does afterwards.
    pid_t daemon = fork();
    ASSERT_GE(daemon, 0);
    if (daemon == 0) {
        // the daemon: its segment, its lock, one worker; then it waits to be killed. It forks
        // with the stop signals held back, as a daemon does around its restart
        sigset_t stops;
        sigemptyset(&stops);
        for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM})
            sigaddset(&stops, sig);
        sigprocmask(SIG_BLOCK, &stops, nullptr);
        void *mem = nullptr;
        // The slots hold the segment, the lock, the worker's pid and the pid of the background
        // sleep, in that order.
        int ids[4] = {shm_create(&mem, 64), mutex_create(), 0, 0};
        // Passes the segment and lock ids along, which gives the worker what it needs to remove
        // them once the daemon is gone.
        ids[2] = thread_create_ipc("orphan", run_command_then_wait, &from_worker[1], ids[0], ids[1]);
        (void)!read(from_worker[0], &ids[3], sizeof(ids[3]));
        (void)!write(fds[1], ids, sizeof(ids));
        for (;;)
            pause();
    }
    int ids[4] = {-1, -1, -1, -1};
    struct pollfd p = {fds[0], POLLIN, 0};
    // The test holds the write end open too, so a daemon that died early would cause no end of
    // file. The time limit catches that.
    ASSERT_EQ(poll(&p, 1, 3000), 1);
    ASSERT_EQ(read(fds[0], ids, sizeof(ids)), (ssize_t)sizeof(ids));
    ASSERT_GE(ids[0], 0);
    ASSERT_GE(ids[1], 0);
    ASSERT_GT(ids[2], 0);
    ASSERT_GT(ids[3], 0);
    int worker = ids[2];
    struct shmid_ds ds;
    EXPECT_EQ(shmctl(ids[0], IPC_STAT, &ds), 0);
    EXPECT_TRUE(ipc_semaphore_exists(ids[1]));
    // the worker, the command's shell (now a sleep) and its background sleep
    EXPECT_EQ(processes_in_group(worker).size(), 3u);

    // SIGKILL cannot be caught, so no clean-up code of the daemon runs and all that follows is the
    // worker's doing.
    kill(daemon, SIGKILL);
    // Only the daemon is a child of the test. The worker is a grandchild and cannot be waited for,
    // hence the polling below.
    waitpid(daemon, nullptr, 0);
    bool gone = false;
    // Looks every 20 ms for about 2 s and stops as soon as the group, the segment and the lock are
    // all gone.
    for (int waited = 0; waited <= 2000 && !gone; waited += 20) {
        gone = processes_in_group(worker).empty() && shmctl(ids[0], IPC_STAT, &ds) < 0 &&
               !ipc_semaphore_exists(ids[1]);
        if (!gone)
            sleep_ms(20);
    }
    EXPECT_TRUE(gone);
    EXPECT_TRUE(processes_in_group(worker).empty());
    EXPECT_TRUE(process_gone(ids[3], 0));
    EXPECT_LT(shmctl(ids[0], IPC_STAT, &ds), 0);
    EXPECT_FALSE(ipc_semaphore_exists(ids[1]));
    for (int fd : {fds[0], fds[1], from_worker[0], from_worker[1]})
        close(fd);
}
