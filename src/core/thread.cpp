#include "core/thread.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sys/ipc.h>
#include <sys/prctl.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "core/debug.h"

int thread_argc = 0;
char **thread_argv = nullptr;

// how long thread_destroy waits for a killed worker to become reapable
static const int reap_wait_ms = 2000;

union semun {
    int val;
    struct semid_ds *buf;
    unsigned short *array;
};

static void sem_op(int semid, short delta)
{
    struct sembuf op;
    op.sem_num = 0;
    op.sem_op = delta;
    // undo: a worker killed while it holds the lock must not freeze the daemon
    op.sem_flg = SEM_UNDO;
    while (semop(semid, &op, 1) < 0 && errno == EINTR) {
    }
}

static void sleep_ms(int ms)
{
    struct timespec ts = {ms / 1000, (long)(ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) < 0 && errno == EINTR) {
    }
}

// In a worker: the daemon that forked it, and the IPC objects left for it to remove.
static pid_t worker_parent = 0;
static int worker_shmid = -1;
static int worker_semid = -1;

// The signal a worker gets when its daemon dies: also an outside stop, so it ends the same way.
static const int orphan_signal = SIGTERM;

// Async-signal-safe: only system calls. The daemon, if it still lives, removes the objects
// itself after it sees the worker gone.
static void worker_end(int)
{
    if (getppid() != worker_parent) {
        if (worker_shmid >= 0)
            shmctl(worker_shmid, IPC_RMID, nullptr);
        if (worker_semid >= 0)
            semctl(worker_semid, 0, IPC_RMID);
    }
    // the whole group, this worker last: the command's shell and everything it started
    if (getpgrp() == getpid())
        kill(-getpid(), SIGKILL);
    _exit(1);
}

int thread_create(const char *name, void (*thread)(void *data), void *data)
{
    return thread_create_ipc(name, thread, data, -1, -1);
}

int thread_create_ipc(const char *name, void (*thread)(void *data), void *data, int shmid, int semid)
{
    pid_t parent = getpid();
    pid_t pid = fork();

    if (pid < 0) {
        message(0, "fatal error: fork(%s) failed: %s", name, strerror(errno));
        return -1;
    }

    if (pid > 0) {
        // the worker leads its own group so that killing it also ends the commands it runs;
        // set from both sides, so the group exists whichever process runs first
        setpgid(pid, pid);
        message(1, "forked process %d for thread %s", (int)pid, name);
        return (int)pid;
    }

    setpgid(0, 0);
    worker_parent = parent;
    worker_shmid = shmid;
    worker_semid = semid;
    // a daemon that dies without its exit path still takes its workers along; the mask is
    // cleared, since a daemon may fork while it holds the stop signals back, and the
    // commands inherit it
    struct sigaction sa;
    memset(&sa, 0, sizeof(sa));
    sa.sa_handler = worker_end;
    sigfillset(&sa.sa_mask);
    sigaction(orphan_signal, &sa, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    prctl(PR_SET_PDEATHSIG, orphan_signal);
    // it may have died before prctl took effect
    if (getppid() != parent)
        worker_end(0);

    message(1, "thread %s starting...", name);

    if (thread_argc > 0 && thread_argv != nullptr && thread_argv[0] != nullptr) {
        // strncpy on purpose: pad with NUL up to the old length, keep the old terminator
        size_t len = strlen(thread_argv[0]);
        strncpy(thread_argv[0], name, len);
    }

    thread(data);

    message(1, "thread %s ended.", name);
    exit(0);
}

int thread_destroy(int pid)
{
    if (pid <= 0)
        return 0;

    // the group first (the worker and any command it runs), then the worker itself
    kill(-pid, SIGKILL);
    int ret = kill(pid, SIGKILL);

    // reap it, so no zombie is left; SIGKILL makes this short, but never wait without bound
    for (int waited = 0; waited <= reap_wait_ms; waited += 5) {
        pid_t r = waitpid(pid, nullptr, WNOHANG);
        if (r == pid || (r < 0 && errno != EINTR))
            break;
        if (r == 0)
            sleep_ms(5);
    }
    return ret;
}

int shm_create(void **buffer, int size)
{
    int shmid = shmget(IPC_PRIVATE, (size_t)size, 0600);
    if (shmid < 0) {
        message(0, "fatal error: shmget() failed: %s", strerror(errno));
        return -1;
    }

    void *addr = shmat(shmid, nullptr, 0);
    if (addr == (void *)-1) {
        int e = errno;
        *buffer = nullptr;
        // nobody can attach it later, so do not leave it behind
        shmctl(shmid, IPC_RMID, nullptr);
        message(0, "fatal error: shmat() failed: %s", strerror(e));
        return -1;
    }

    *buffer = addr;
    return shmid;
}

void shm_destroy(int shmid, void *buffer)
{
    if (buffer != nullptr)
        shmdt(buffer);
    shmctl(shmid, IPC_RMID, nullptr);
}

int mutex_create()
{
    int semid = semget(IPC_PRIVATE, 1, 0600);
    if (semid < 0) {
        message(0, "fatal error: semget() failed: %s", strerror(errno));
        return -1;
    }
    union semun arg;
    arg.val = 1;
    semctl(semid, 0, SETVAL, arg);
    return semid;
}

void mutex_lock(int semid)
{
    sem_op(semid, -1);
}

void mutex_unlock(int semid)
{
    sem_op(semid, 1);
}

void mutex_destroy(int semid)
{
    semctl(semid, 0, IPC_RMID);
}
