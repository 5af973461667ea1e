#include "platform/fake/virtual_clock.h"

namespace nolt::fake {

VirtualClock::VirtualClock(MonoTime start, WallTime wall_start) : now_(start), wall_(wall_start) {}

Clock::MonoTime VirtualClock::now() const {
    std::lock_guard guard(mutex_);
    return now_;
}

Clock::WallTime VirtualClock::wall_now() const {
    std::lock_guard guard(mutex_);
    return wall_;
}

bool VirtualClock::wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                              MonoTime deadline) {
    {
        std::lock_guard guard(mutex_);
        if (now_ >= deadline) return false;
        sleepers_.insert(&cv);
        ++waiting_;
        changed_.notify_all();
    }
    // Real-time wait in short slices: the caller's cv is notified by the caller's peers,
    // and by advance() when virtual time moves.
    cv.wait_for(lock, std::chrono::milliseconds(50));
    std::lock_guard guard(mutex_);
    --waiting_;
    sleepers_.erase(&cv);
    changed_.notify_all();
    return now_ < deadline;
}

void VirtualClock::advance(std::chrono::nanoseconds step) {
    // Notify under our mutex: a waiter removes its condition variable under it too, so
    // every pointer in the set is alive here.
    std::lock_guard guard(mutex_);
    now_ += std::chrono::duration_cast<std::chrono::steady_clock::duration>(step);
    wall_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(step);
    for (auto* cv : sleepers_) cv->notify_all();
}

int VirtualClock::waiters() const {
    std::lock_guard guard(mutex_);
    return waiting_;
}

bool VirtualClock::await_waiters(int count, std::chrono::milliseconds real_timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, real_timeout, [&] { return waiting_ >= count; });
}

} // namespace nolt::fake
