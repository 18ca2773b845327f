/*
 * Keeps the descriptors the main loop sleeps on and calls back the owners of the ready ones. Two
 * parallel vectors hold the state: Fds goes to ppoll as it is, and Entries holds the callback at
 * the same index, so both must grow and shrink together. poller_wait first collects what is ready,
 * then looks each descriptor up again before running its callback.
 */
#include "core/poller.h"

#include <errno.h>
#include <poll.h>

#include <vector>

typedef struct POLLER_ENTRY {
    POLLER_CALLBACK callback;
    void *data;
    unsigned serial;  // tells a descriptor re-registered during a dispatch from the old one
} POLLER_ENTRY;

static std::vector<struct pollfd> Fds;
static std::vector<POLLER_ENTRY> Entries;
static unsigned Serial = 0;

static int find(int fd)
{
    for (size_t i = 0; i < Fds.size(); i++)
        if (Fds[i].fd == fd)
            return (int)i;
    return -1;
}

int poller_add(int fd, short events, POLLER_CALLBACK callback, void *data)
{
    if (fd < 0 || callback == nullptr)
        return -1;
    int i = find(fd);
    if (i >= 0) {
        Fds[(size_t)i].events = events;
        Entries[(size_t)i] = {callback, data, ++Serial};
        return 0;
    }
    Fds.push_back({fd, events, 0});
    Entries.push_back({callback, data, ++Serial});
    return 0;
}

// The serial stays as it is, so events already collected for fd in the running dispatch are still
// delivered.
void poller_events(int fd, short events)
{
    int i = find(fd);
    if (i >= 0)
        Fds[(size_t)i].events = events;
}

void poller_remove(int fd)
{
    int i = find(fd);
    if (i < 0)
        return;
    Fds.erase(Fds.begin() + i);
    Entries.erase(Entries.begin() + i);
}

int poller_wait(const struct timespec *delay)
{
    int rc;
    if (Fds.empty())
        rc = ppoll(nullptr, 0, delay, nullptr);
    else
        rc = ppoll(Fds.data(), (nfds_t)Fds.size(), delay, nullptr);
    if (rc <= 0)
        return 0;  // timeout, or a signal (EINTR) the main loop sees next

    // callbacks may add and remove descriptors: dispatch from a copy, checking each is still ours
    struct Ready {
        int fd;
        short revents;
        unsigned serial;
    };
    std::vector<Ready> ready;
    for (size_t i = 0; i < Fds.size(); i++)
        if (Fds[i].revents != 0)
            ready.push_back({Fds[i].fd, Fds[i].revents, Entries[i].serial});
    int run = 0;
    for (const Ready &r : ready) {
        int i = find(r.fd);
        if (i < 0 || Entries[(size_t)i].serial != r.serial)
            continue;
        // Taken by value: the callback may add or remove descriptors, which can move or destroy
        // the element in Entries while it runs.
        POLLER_ENTRY e = Entries[(size_t)i];
        e.callback(r.fd, r.revents, e.data);
        run++;
    }
    return run;
}

int poller_count()
{
    return (int)Fds.size();
}

void poller_exit()
{
    Fds.clear();
    Entries.clear();
}
