#pragma once
// A clock whose time moves only when a test advances it. Waiters whose deadline is reached
// are woken; `wait_until` never returns by itself before the virtual deadline.

#include "platform/clock.h"

#include <set>

namespace nolt::fake {

class VirtualClock final : public Clock {
public:
    explicit VirtualClock(MonoTime start = MonoTime{} + std::chrono::hours(1),
                          WallTime wall_start = WallTime{} + std::chrono::seconds(1700000000));

    MonoTime now() const override;
    WallTime wall_now() const override;
    bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                    MonoTime deadline) override;

    void advance(std::chrono::nanoseconds step);
    // Number of threads currently blocked in wait_until (lets tests wait for quiescence).
    int waiters() const;
    // Blocks (in real time, up to `real_timeout`) until at least `count` threads wait.
    bool await_waiters(int count, std::chrono::milliseconds real_timeout = std::chrono::seconds(5));

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    MonoTime now_;
    WallTime wall_;
    std::set<std::condition_variable*> sleepers_;
    int waiting_ = 0;
};

} // namespace nolt::fake
