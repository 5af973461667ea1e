/*
 * If the watchdog is not destroyed within the bound after its first arm, runs overrun on its own
 * thread.
 */
#include "app/quit_watchdog.h"

#include <pthread.h>

namespace noltbox {

QuitWatchdog::QuitWatchdog(std::function<void(int exit_code)> overrun,
                           std::chrono::milliseconds bound)
    : overrun_(std::move(overrun)), bound_(bound) {}

QuitWatchdog::~QuitWatchdog() {
    {
        std::lock_guard guard(mutex_);
        // Set under the mutex, ending_ wakes the waiting thread, which returns without calling
        // overrun.
        ending_ = true;
        disarmed_.notify_all();
    }
    if (thread_.joinable())
        thread_.join();
}

void QuitWatchdog::arm(int exit_code) {
    std::lock_guard guard(mutex_);
    // Later calls do nothing; the deadline counts from the first arm.
    if (thread_.joinable() || ending_)
        return;
    thread_ = std::thread([this, exit_code, deadline = std::chrono::steady_clock::now() + bound_] {
        ::pthread_setname_np(::pthread_self(), "quit-watchdog");
        std::unique_lock lock(mutex_);
        if (disarmed_.wait_until(lock, deadline, [this] { return ending_; }))
            return;
        lock.unlock();
        overrun_(exit_code);
    });
}

} // namespace noltbox
