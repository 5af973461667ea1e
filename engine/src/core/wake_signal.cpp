#include "core/wake_signal.h"

namespace nolt {

void WakeSignal::raise() {
    {
        std::lock_guard guard(mutex_);
        raised_ = true;
    }
    cv_.notify_all();
}

void WakeSignal::clear() {
    std::lock_guard guard(mutex_);
    raised_ = false;
}

bool WakeSignal::raised() const {
    std::lock_guard guard(mutex_);
    return raised_;
}

bool WakeSignal::wait_until(Clock& clock, Clock::MonoTime deadline) {
    std::unique_lock lock(mutex_);
    while (!raised_) {
        if (clock.now() >= deadline)
            return false;
        clock.wait_until(lock, cv_, deadline);
    }
    return true;
}

} // namespace nolt
