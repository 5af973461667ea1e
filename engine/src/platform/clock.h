#pragma once
// Time as the engine sees it. Everything that waits or measures time goes through a Clock,
// so tests can run stream and timing logic on virtual time.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace nolt {

class Clock {
public:
    using MonoTime = std::chrono::steady_clock::time_point;
    using WallTime = std::chrono::system_clock::time_point;

    virtual ~Clock() = default;
    virtual MonoTime now() const = 0;
    virtual WallTime wall_now() const = 0;
    // Waits on `cv` (whose mutex `lock` holds) until notified or `deadline` passes.
    // Returns false when the deadline passed. Spurious wake-ups are possible, as with the
    // standard condition variable: callers re-check their condition.
    virtual bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                            MonoTime deadline) = 0;
    void sleep_until(MonoTime deadline);
    void sleep_for(std::chrono::nanoseconds duration) { sleep_until(now() + duration); }
};

// The real clocks of the machine.
Clock& system_clock();

} // namespace nolt
