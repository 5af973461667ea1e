#pragma once
// Bounds the quit: once armed, `overrun` runs on the watchdog's own thread when the bound has
// passed, whatever the step the program is stuck in (an engine that leaves its output pipes
// open, a task that does not end, a toolkit that hangs in its clean-up). The program ends
// before that in a quit that goes well, so `overrun` normally never runs.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace noltbox {

// Long enough for the engine's stop (400 ms and its end) on a loaded machine; short enough
// that a start waiting for a quitting program is never turned away.
inline constexpr std::chrono::seconds quit_bound{5};

class QuitWatchdog {
  public:
    // `overrun` gets the exit code of the first arm() and must end the process.
    explicit QuitWatchdog(std::function<void(int exit_code)> overrun,
                          std::chrono::milliseconds bound = quit_bound);
    QuitWatchdog(const QuitWatchdog&) = delete;
    QuitWatchdog& operator=(const QuitWatchdog&) = delete;
    // Disarms (a watchdog that has not fired never will) and joins its thread.
    ~QuitWatchdog();

    // Quitting begins; only the first call counts. Never waits.
    void arm(int exit_code);

  private:
    std::function<void(int)> overrun_;
    std::chrono::milliseconds bound_;
    std::mutex mutex_;
    std::condition_variable disarmed_;
    bool ending_ = false;
    std::thread thread_;
};

} // namespace noltbox
