/*
 * Runs shell commands in worker processes and answers with their latest output. The first exec()
 * of a command stores an empty entry under a checksum key and starts a worker, which from then on
 * runs the command, copies its output into a shared memory segment and sleeps. Later calls copy
 * the segment into the hash when the entry is due and answer from there. A mutex per worker guards
 * the segment, so the display waits for a copy at most and not for the command.
 */
#include "plugins/plugin_exec.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <time.h>

#include "core/debug.h"
#include "core/qprintf.h"
#include "core/thread.h"
#include "expr/evaluator.h"
#include "hash/hash.h"

#define NUM_THREADS 16
#define SHM_SIZE 4096

// The worker gets its own copy of this struct when it is forked; only the bytes behind ret are
// shared. Changing delay or cmd afterwards would not reach a running worker.
typedef struct EXEC_THREAD {
    int delay;  // microseconds between two runs
    int mutex;
    int pid;
    int shmid;
    char *cmd;
    char *key;
    char *ret;  // the segment: latest output, NUL-terminated
} EXEC_THREAD;

static EXEC_THREAD Thread[NUM_THREADS];
// Index of the last slot in use, -1 when there is none.
static int max_thread = -1;
static HASH EXEC;

// Largest delay in milliseconds whose microseconds still fit the int field (about 35 minutes).
static const int max_delay_ms = 2147483;

static void sleep_us(long usec)
{
    // nanosleep() writes the remaining time back into ts, so a sleep broken by a signal goes on
    // where it stopped. 2500000 µs become 2 s and 500000000 ns.
    struct timespec ts = {usec / 1000000, (usec % 1000000) * 1000};
    while (nanosleep(&ts, &ts) < 0 && errno == EINTR) {
    }
}

static void exec_thread(void *data)
{
    EXEC_THREAD *t = (EXEC_THREAD *)data;
    char buffer[SHM_SIZE];

    // putenv() keeps the pointer instead of copying the text, which suits a literal that lives as
    // long as the process.
    putenv((char *)"PATH=/usr/local/bin:/usr/bin:/bin");

    for (;;) {
        FILE *pipe = popen(t->cmd, "r");
        if (pipe == nullptr) {
            message(0, "exec error: could not run pipe '%s': %s", t->cmd, strerror(errno));
            buffer[0] = '\0';
        } else {
            // a command that prints nothing is reported with the error number of the read
            errno = 0;
            // Blocks until the command closes its output or 4095 bytes have arrived; the last byte
            // of the buffer is left for the NUL.
            size_t len = fread(buffer, 1, SHM_SIZE - 1, pipe);
            // Saved now because pclose() may change errno.
            int e = errno;
            pclose(pipe);
            if (len == 0) {
                message(0, "exec error: could not read from pipe '%s': %s", t->cmd, strerror(e));
                buffer[0] = '\0';
            } else {
                buffer[len] = '\0';
                // trailing line ends only; the first character is checked as well
                for (size_t i = len; i > 0 && (buffer[i - 1] == '\n' || buffer[i - 1] == '\r'); i--)
                    buffer[i - 1] = '\0';
            }
        }

        // The lock covers the copy alone. Holding it while the command runs would make the reader
        // wait for the command.
        mutex_lock(t->mutex);
        strncpy(t->ret, buffer, SHM_SIZE);
        mutex_unlock(t->mutex);

        // The pause starts after the run has ended: a command that takes 2 s with a delay of 1 s
        // starts about every 3 s.
        sleep_us(t->delay);
    }
}

static void destroy_exec_thread(int n)
{
    // The worker goes first, since it uses the mutex and the segment released after it. Also
    // cleans up half-built slots: a pid of -1, an id of -1 or a null pointer marks what was never
    // obtained.
    EXEC_THREAD *t = &Thread[n];
    if (t->pid > 0)
        thread_destroy(t->pid);
    // a SysV id of 0 is a valid id, so "none" is -1 here
    if (t->mutex >= 0)
        mutex_destroy(t->mutex);
    free(t->cmd);
    free(t->key);
    if (t->ret != nullptr)
        shm_destroy(t->shmid, t->ret);
    t->delay = 0;
    t->mutex = -1;
    t->pid = 0;
    t->shmid = -1;
    t->cmd = nullptr;
    t->key = nullptr;
    t->ret = nullptr;
}

static int create_exec_thread(const char *cmd, const char *key, int delay)
{
    if (max_thread >= NUM_THREADS - 1) {
        message(0, "cannot create exec thread <%s>: thread buffer full!", cmd);
        return -1;
    }

    max_thread++;
    EXEC_THREAD *t = &Thread[max_thread];
    t->delay = delay;
    t->mutex = mutex_create();
    t->pid = -1;
    t->cmd = strdup(cmd);
    t->key = strdup(key);
    t->ret = nullptr;
    void *addr = nullptr;
    t->shmid = shm_create(&addr, SHM_SIZE);
    t->ret = (char *)addr;

    if (t->shmid < 0) {
        message(0, "cannot create exec thread <%s>: shared memory allocation failed!", cmd);
        // The slot is given up before it is cleaned, hence the + 1 in the next call.
        max_thread--;
        destroy_exec_thread(max_thread + 1);
        return -1;
    }

    // Exactly fits "exec-", four hex digits and the NUL.
    char name[10];
    qprintf(name, sizeof(name), "exec-%s", key);

    t->pid = thread_create_ipc(name, exec_thread, t, t->shmid, t->mutex);
    if (t->pid < 0) {
        message(0, "cannot create exec thread <%s>: fork failed?!", cmd);
        max_thread--;
        destroy_exec_thread(max_thread + 1);
        return -1;
    }
    return 0;
}

// CRC-16/MCRF4XX; bytes are taken as signed, as the keys have always been formed.
static unsigned short exec_crc(const char *text)
{
    unsigned short crc = 0xFFFF;
    for (const char *p = text; *p != '\0'; p++) {
        // Sign extension makes a byte from 0x80 up change the high half of the sum too: 0xE4 goes
        // in as 0xFFE4.
        crc ^= (unsigned short)(short)(signed char)*p;
        for (int i = 0; i < 8; i++)
            crc = (crc & 1) ? (unsigned short)((crc >> 1) ^ 0x8408) : (unsigned short)(crc >> 1);
    }
    return crc;
}

static int delay_ms(double value)
{
    // NaN counts as 0 (too short), a huge negative one as the int limit; anything too long
    // to hold in microseconds is capped
    if (!(value == value))
        return 0;
    // The limits are tested before the cast, because converting a double outside the int range is
    // undefined.
    if (value <= -2147483648.0)
        return -2147483647 - 1;
    if (value > (double)max_delay_ms)
        return max_delay_ms;
    return (int)value;
}

static void my_exec(RESULT *result, RESULT *arg1, RESULT *arg2)
{
    const char *cmd = R2S(arg1);
    double arg_delay = R2N(arg2);

    // A 16-bit sum has at most four hex digits, plus the NUL.
    char key[5];
    qprintf(key, sizeof(key), "%x", (unsigned)exec_crc(cmd));

    int age = hash_age(&EXEC, key);

    if (age < 0) {
        // Gives this first call an empty answer at once and makes later calls take the other
        // branch. The delay argument therefore counts only here; a different one given later is
        // ignored.
        hash_put(&EXEC, key, "");
        int delay = delay_ms(arg_delay);
        if (delay < 10) {
            message(0, "exec(%s): delay %d is too short! using 10 msec", cmd, delay);
            delay = 10;
        }
        // Milliseconds become microseconds; the cap of 2147483 gives 2147483000, still within an
        // int.
        create_exec_thread(cmd, key, delay * 1000);
    } else if (age == 0 || age > 10) {
        // An entry aged 1 to 10 is answered from the hash without taking the lock.
        int i;
        for (i = 0; i <= max_thread; i++)
            if (Thread[i].key != nullptr && strcmp(Thread[i].key, key) == 0)
                break;
        if (i > max_thread) {
            message(0, "internal error: could not find thread exec-%s", key);
            SetResult(&result, R_STRING, "");
            return;
        }
        mutex_lock(Thread[i].mutex);
        // the worker always terminates it; the end of the segment guards against anyone else
        Thread[i].ret[SHM_SIZE - 1] = '\0';
        hash_put(&EXEC, key, Thread[i].ret);
        mutex_unlock(Thread[i].mutex);
    }

    const char *value = hash_get(&EXEC, key, nullptr);
    SetResult(&result, R_STRING, value ? value : "");
}

int plugin_init_exec()
{
    for (int i = 0; i < NUM_THREADS; i++) {
        // The ids start at -1 because 0 would pass for a real one when a slot is destroyed.
        Thread[i] = EXEC_THREAD{0, -1, 0, -1, nullptr, nullptr, nullptr};
    }
    max_thread = -1;
    hash_create(&EXEC);
    return AddFunction("exec", my_exec);
}

void plugin_exit_exec()
{
    for (int i = 0; i <= max_thread; i++)
        destroy_exec_thread(i);
    max_thread = -1;
    hash_destroy(&EXEC);
}
