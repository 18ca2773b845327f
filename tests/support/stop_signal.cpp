/*
 * Records a signal in got_signal and, unless the delay is negative, has a helper thread send it to
 * the constructing thread after a count of 1 ms sleeps.
 */
#include "support/stop_signal.h"

#include <time.h>

#include "core/stop.h"

static void record_signal(int sig)
{
    got_signal = sig;
}

StopSignal::StopSignal(int ms, int sig)
    : sig_(sig)
{
    struct sigaction sa = {};
    sa.sa_handler = record_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(sig, &sa, &old_);
    got_signal = 0;
    if (ms < 0)
        return;
    pthread_t target = pthread_self();
    sender_ = std::thread([this, target, ms] {
        for (int waited = 0; waited < ms && !cancel_; waited++) {
            struct timespec ts = {0, 1000000L};
            nanosleep(&ts, nullptr);
        }
        if (!cancel_)
            pthread_kill(target, sig_);
    });
}

StopSignal::~StopSignal()
{
    // Ends the delay early. The join must precede restoring the old handler, or a late signal
    // could reach that one.
    cancel_ = true;
    if (sender_.joinable())
        sender_.join();
    sigaction(sig_, &old_, nullptr);
    got_signal = 0;
}
