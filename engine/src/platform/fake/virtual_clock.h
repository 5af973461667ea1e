#pragma once
// A clock whose time moves only when a test advances it. Waiters whose deadline is reached
// are woken; `wait_until` never returns by itself before the virtual deadline.

#include "platform/clock.h"

#include <cstdint>
#include <list>
#include <optional>

namespace nolt::fake {

class VirtualClock final : public Clock {
  public:
    explicit VirtualClock(MonoTime start = MonoTime{} + std::chrono::hours(1),
                          WallTime wall_start = WallTime{} + std::chrono::seconds(1700000000));

    MonoTime now() const override;
    WallTime wall_now() const override;
    bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                    MonoTime deadline) override;

    // Wakes every waiter under the mutex it waits with, so no wake-up is lost: do not call it
    // while holding such a mutex.
    void advance(std::chrono::nanoseconds step);
    // Number of threads blocked in wait_until whose deadline is still ahead (lets tests wait
    // for quiescence). A waiter whose deadline advance() has reached stops counting at once,
    // so "advance, then await_waiters" waits until the woken thread has blocked again.
    int waiters() const;
    // Blocks (in real time, up to `real_timeout`) until at least `count` threads wait.
    bool await_waiters(int count, std::chrono::milliseconds real_timeout = std::chrono::seconds(5));
    // The earliest deadline of the waiters still ahead, or none: a test advances straight to
    // it to run a thread from one wake-up to the next.
    std::optional<MonoTime> next_deadline() const;
    // How many waits have begun. A wait taken up again for the same deadline on the same
    // condition variable (after a spurious wake-up) is not counted again.
    std::uint64_t waits_begun() const;

  private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    MonoTime now_;
    WallTime wall_;
    struct Sleeper {
        std::condition_variable* cv;
        std::mutex* caller_mutex;
        MonoTime deadline;
    };
    int waiting_locked() const;

    std::list<Sleeper> sleepers_;
    // advance() calls in the middle of waking sleepers; a sleeper leaves the list only when
    // none is, so the condition variables and mutexes being notified stay alive.
    int notifying_ = 0;
    std::uint64_t waits_begun_ = 0;
    std::condition_variable* last_wait_cv_ = nullptr;
    MonoTime last_wait_deadline_{};
};

} // namespace nolt::fake
