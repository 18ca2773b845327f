/*
 * Finds leftover IPC objects and processes from outside the plugin, by parsing text under /proc
 * and by asking semctl, kill and waitpid. The two IPC listings go through one table reader, and
 * the process queries share one scan with different filters. Nothing is cached, so a test that
 * compares before and after takes both snapshots itself.
 */
#include "support/ipc_check.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

// Splits each line after the heading into columns at whitespace; a file that cannot be opened
// gives no rows, so callers then report nothing found.
static std::vector<std::vector<std::string>> listing(const char *path)
{
    std::vector<std::vector<std::string>> rows;
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::vector<std::string> row;
        std::string f;
        while (fields >> f)
            row.push_back(f);
        if (!row.empty())
            rows.push_back(row);
    }
    return rows;
}

std::vector<int> ipc_segments_created_by(int cpid)
{
    // key shmid perms size cpid ...
    std::vector<int> ids;
    for (const auto &row : listing("/proc/sysvipc/shm"))
        if (row.size() > 4 && std::stoi(row[4]) == cpid)
            ids.push_back(std::stoi(row[1]));
    return ids;
}

std::set<int> ipc_semaphore_sets()
{
    std::set<int> ids;
    for (const auto &row : listing("/proc/sysvipc/sem"))
        if (row.size() > 1)
            ids.insert(std::stoi(row[1]));
    return ids;
}

bool ipc_semaphore_exists(int semid)
{
    struct semid_ds ds;
    return semctl(semid, 0, IPC_STAT, &ds) == 0;
}

int ipc_semaphore_last_pid(int semid)
{
    return semctl(semid, 0, GETPID);
}

// A running child makes waitpid return 0. A zombie is reaped by this very call, which still
// answers false, so a second call may then answer true.
bool no_children_left()
{
    int status;
    return waitpid(-1, &status, WNOHANG) < 0 && errno == ECHILD;
}

// A zombie that is not our child has ended; only its new parent can reap it.
static bool is_foreign_zombie(int pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(in, stat);
    // The name in parentheses may itself hold a closing one, so the last marks its end; the state
    // letter stands two characters on, as in "42 (a) b) Z 1".
    size_t paren = stat.rfind(')');
    return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'Z';
}

bool process_gone(int pid, int ms)
{
    // Tests before the first sleep, so ms = 0 still checks once and ms = 25 checks at about 0, 10
    // and 20.
    for (int waited = 0; waited <= ms; waited += 10) {
        if ((kill(pid, 0) < 0 && errno == ESRCH) || is_foreign_zombie(pid))
            return true;
        struct timespec ts = {0, 10 * 1000000L};
        nanosleep(&ts, nullptr);
    }
    return false;
}

static bool cmdline_holds(int pid, const std::string &text)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
    std::string cmd((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return cmd.find(text) != std::string::npos;
}

// Processes that still live (zombies count as ended) whose parent or group is as asked
// and whose command line holds named (when it is not empty).
static std::vector<int> live_processes(int ppid, int pgid, const std::string &named = "")
{
    std::vector<int> pids;
    DIR *d = opendir("/proc");
    if (d == nullptr)
        return pids;
    while (struct dirent *e = readdir(d)) {
        int pid = atoi(e->d_name);
        if (pid <= 0)
            continue;
        std::ifstream in(std::string("/proc/") + e->d_name + "/stat");
        std::string stat;
        std::getline(in, stat);
        size_t paren = stat.rfind(')');
        // A process that ended since readdir leaves stat empty, so no parenthesis is found.
        if (paren == std::string::npos || paren + 2 >= stat.size())
            continue;
        // after the name: state, parent, group
        char state = 0;
        int parent = 0, group = 0;
        // A negative ppid or pgid matches any process; the command line comes last, so it is read
        // just for processes that passed the other tests.
        if (sscanf(stat.c_str() + paren + 2, "%c %d %d", &state, &parent, &group) == 3 && state != 'Z' &&
            (ppid < 0 || parent == ppid) && (pgid < 0 || group == pgid) && (named.empty() || cmdline_holds(pid, named)))
            pids.push_back(pid);
    }
    closedir(d);
    return pids;
}

std::vector<int> processes_in_group(int pgid)
{
    return live_processes(-1, pgid);
}

std::vector<int> children_of(int ppid)
{
    return live_processes(ppid, -1);
}

std::vector<int> processes_naming(const std::string &text)
{
    return live_processes(-1, -1, text);
}
