#include "proto/admission/log_throttle.h"

namespace nolt::proto {

bool LogThrottle::should_log(std::string_view source) {
    const auto now = clock_.now();
    std::lock_guard guard(mutex_);
    // Entries older than the interval say nothing any more; dropping them keeps the table
    // bounded by the sources of the last interval or two.
    if (now - last_sweep_ >= interval_) {
        std::erase_if(last_logged_,
                      [&](const auto& entry) { return now - entry.second >= interval_; });
        last_sweep_ = now;
    }
    auto [it, inserted] = last_logged_.try_emplace(std::string(source), now);
    if (inserted)
        return true;
    if (now - it->second < interval_)
        return false;
    it->second = now;
    return true;
}

std::size_t LogThrottle::tracked_sources() const {
    std::lock_guard guard(mutex_);
    return last_logged_.size();
}

} // namespace nolt::proto
