// Descriptors the main loop waits on together with the next timer: a module
// registers a descriptor with the events it wants and a callback for them.
#pragma once
#include <time.h>

/// Called from poller_wait with the descriptor's returned events (POLLIN, POLLOUT, POLLHUP...).
typedef void (*POLLER_CALLBACK)(int fd, int revents, void *data);

/// Registers fd (or changes its entry) with poll events and a callback; 0, or -1 when out of memory.
int poller_add(int fd, short events, POLLER_CALLBACK callback, void *data);
/// Changes the events fd waits for; nothing for an unknown descriptor.
void poller_events(int fd, short events);
/// Forgets fd; safe from inside a callback (its pending events are then not delivered).
void poller_remove(int fd);
/// Waits at most delay (null: no limit) for the descriptors, or until a signal cuts the
/// wait short, and runs the callbacks of those ready. The number of callbacks run.
int poller_wait(const struct timespec *delay);
/// Registered descriptors.
int poller_count();
/// Forgets every descriptor.
void poller_exit();
