// A stop signal for tests of code that runs inside the main loop: the daemon's way of
// recording it (a handler that sets got_signal, with SA_RESTART as the main loop has it),
// sent to the test's own thread after a delay.
#pragma once
#include <signal.h>

#include <atomic>
#include <pthread.h>
#include <thread>

class StopSignal {
public:
    /// Installs the recording handler for sig and sends sig to this thread after ms (-1: never).
    explicit StopSignal(int ms, int sig = SIGTERM);
    /// Joins the sender, restores the old handler and clears got_signal.
    ~StopSignal();
    StopSignal(const StopSignal &) = delete;
    StopSignal &operator=(const StopSignal &) = delete;

private:
    int sig_;
    struct sigaction old_;
    std::atomic<bool> cancel_{false};
    std::thread sender_;
};
