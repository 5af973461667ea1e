#include "platform/fake/virtual_clock.h"

#include <utility>
#include <vector>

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
    std::list<Sleeper>::iterator self;
    {
        std::lock_guard guard(mutex_);
        if (now_ >= deadline)
            return false;
        self = sleepers_.insert(sleepers_.end(), Sleeper{&cv, lock.mutex(), deadline});
        if (&cv != last_wait_cv_ || deadline != last_wait_deadline_)
            ++waits_begun_;
        last_wait_cv_ = &cv;
        last_wait_deadline_ = deadline;
        changed_.notify_all();
    }
    // advance() notifies under the caller's mutex, which this thread holds from before it
    // joined the list until the wait below releases it: no wake-up is lost in between. The
    // real-time bound is only a safety net.
    cv.wait_for(lock, std::chrono::milliseconds(50));
    // advance() may be waiting for the caller's mutex to notify this sleeper.
    lock.unlock();
    bool ahead = false;
    {
        std::unique_lock guard(mutex_);
        changed_.wait(guard, [&] { return notifying_ == 0; });
        sleepers_.erase(self);
        ahead = now_ < deadline;
        changed_.notify_all();
    }
    lock.lock();
    return ahead;
}

void VirtualClock::advance(std::chrono::nanoseconds step) {
    std::vector<std::pair<std::condition_variable*, std::mutex*>> targets;
    {
        std::lock_guard guard(mutex_);
        now_ += std::chrono::duration_cast<std::chrono::steady_clock::duration>(step);
        wall_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(step);
        for (const Sleeper& sleeper : sleepers_)
            targets.emplace_back(sleeper.cv, sleeper.caller_mutex);
        ++notifying_;
        changed_.notify_all();
    }
    for (auto [cv, caller_mutex] : targets) {
        std::lock_guard guard(*caller_mutex);
        cv->notify_all();
    }
    std::lock_guard guard(mutex_);
    --notifying_;
    changed_.notify_all();
}

int VirtualClock::waiting_locked() const {
    int count = 0;
    for (const Sleeper& sleeper : sleepers_) {
        if (sleeper.deadline > now_)
            ++count;
    }
    return count;
}

int VirtualClock::waiters() const {
    std::lock_guard guard(mutex_);
    return waiting_locked();
}

bool VirtualClock::await_waiters(int count, std::chrono::milliseconds real_timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, real_timeout, [&] { return waiting_locked() >= count; });
}

std::optional<Clock::MonoTime> VirtualClock::next_deadline() const {
    std::lock_guard guard(mutex_);
    std::optional<MonoTime> earliest;
    for (const Sleeper& sleeper : sleepers_) {
        if (sleeper.deadline > now_ && (!earliest || sleeper.deadline < *earliest))
            earliest = sleeper.deadline;
    }
    return earliest;
}

std::uint64_t VirtualClock::waits_begun() const {
    std::lock_guard guard(mutex_);
    return waits_begun_;
}

} // namespace nolt::fake
