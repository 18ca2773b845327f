// Looks at the kernel's SysV IPC listings and at child processes, so tests can show
// that a plugin left no segment, semaphore set or worker behind.
#pragma once
#include <set>
#include <string>
#include <vector>

/// Ids of the shared-memory segments that process cpid created and that still exist.
std::vector<int> ipc_segments_created_by(int cpid);
/// Ids of every semaphore set the kernel lists now.
std::set<int> ipc_semaphore_sets();
/// True while semaphore set semid exists.
bool ipc_semaphore_exists(int semid);
/// Process id of the last semop on semaphore 0 of the set, or -1.
int ipc_semaphore_last_pid(int semid);
/// True when this process has no child at all, living or zombie.
bool no_children_left();
/// Waits up to ms milliseconds for pid to have ended (gone, or a zombie left to its new parent).
bool process_gone(int pid, int ms);
/// Processes of process group pgid that still live (zombies count as ended).
std::vector<int> processes_in_group(int pgid);
/// Children of ppid that still live (zombies count as ended).
std::vector<int> children_of(int ppid);
/// Processes that still live whose command line holds text (a configuration file's name:
/// the daemon and its workers).
std::vector<int> processes_naming(const std::string &text);
