/*
 * Routes messages into a temporary file, each text ended by the byte 0x1E, and reads them back by
 * opening the file again by its path. The descriptor and path are file-wide, so one WorkerMessages
 * may live at a time, and workers must be forked after it is constructed to inherit the hook and
 * descriptor.
 */
#include "support/worker_messages.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include "core/debug.h"

static int log_fd = -1;
static char log_path[64];

static void append(int, const char *text)
{
    // one write per text: appends from several processes do not interleave
    std::string rec = std::string(text) + '\x1e';
    (void)!write(log_fd, rec.data(), rec.size());
}

WorkerMessages::WorkerMessages()
{
    strcpy(log_path, "/tmp/velmora-msgs-XXXXXX");
    log_fd = mkstemp(log_path);
    if (log_fd >= 0) {
        fcntl(log_fd, F_SETFL, O_APPEND);
        message_hook(append);
    }
}

WorkerMessages::~WorkerMessages()
{
    message_hook(nullptr);
    if (log_fd >= 0) {
        close(log_fd);
        unlink(log_path);
    }
    log_fd = -1;
}

std::vector<std::string> WorkerMessages::texts() const
{
    std::vector<std::string> out;
    FILE *f = fopen(log_path, "r");
    if (f == nullptr)
        return out;
    std::string cur;
    int c;
    // Text after the last separator is dropped, so a record counts only once it is complete.
    while ((c = getc(f)) != EOF) {
        if (c == '\x1e') {
            out.push_back(cur);
            cur.clear();
        } else {
            cur += (char)c;
        }
    }
    fclose(f);
    return out;
}

int WorkerMessages::count(const std::string &text) const
{
    int n = 0;
    for (const auto &t : texts())
        if (t == text)
            n++;
    return n;
}

bool WorkerMessages::wait_for(const std::string &text, int n, int ms) const
{
    // Rereads the file every 10 ms, and checks once even with ms = 0.
    for (int waited = 0;; waited += 10) {
        if (count(text) >= n)
            return true;
        if (waited >= ms)
            return false;
        struct timespec ts = {0, 10 * 1000000L};
        nanosleep(&ts, nullptr);
    }
}
