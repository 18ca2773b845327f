// Worker processes ("threads") with SysV shared memory and a SysV semaphore lock.
#pragma once

extern int thread_argc;
extern char **thread_argv;

/// Forks a worker that runs thread(data); returns its pid in the daemon, -1 on failure.
int thread_create(const char *name, void (*thread)(void *data), void *data);
/// thread_create for a worker that writes into segment shmid under lock semid (-1: none):
/// if the daemon dies without its exit path, the worker removes both and ends its process
/// group (itself and the commands it runs). thread_create also ends the group, removing nothing.
int thread_create_ipc(const char *name, void (*thread)(void *data), void *data, int shmid, int semid);
/// Kills (SIGKILL) and reaps the worker; pid <= 0 sends nothing. Returns kill's result.
int thread_destroy(int pid);
/// Creates and attaches a private 0600 segment of size bytes; returns its id or -1.
int shm_create(void **buffer, int size);
void shm_destroy(int shmid, void *buffer);
/// Creates a private 0600 one-semaphore lock, initially free; returns its id or -1.
int mutex_create();
void mutex_lock(int semid);
void mutex_unlock(int semid);
void mutex_destroy(int semid);
