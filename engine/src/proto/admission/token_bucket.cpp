#include "proto/admission/token_bucket.h"

#include <algorithm>
#include <chrono>

namespace nolt::proto {

TokenBucket::TokenBucket(double burst, double per_second, Clock::MonoTime now)
    : burst_(burst), per_second_(per_second), tokens_(burst), updated_(now) {}

double TokenBucket::level_at(Clock::MonoTime now) const {
    // A clock that seems to step back refills nothing.
    const auto elapsed = std::max(now - updated_, Clock::MonoTime::duration::zero());
    const double seconds = std::chrono::duration<double>(elapsed).count();
    return std::min(burst_, tokens_ + seconds * per_second_);
}

bool TokenBucket::try_take(Clock::MonoTime now) {
    tokens_ = level_at(now);
    updated_ = std::max(updated_, now);
    if (tokens_ < 1.0)
        return false;
    tokens_ -= 1.0;
    return true;
}

bool TokenBucket::has_token(Clock::MonoTime now) const {
    return level_at(now) >= 1.0;
}

bool TokenBucket::is_full(Clock::MonoTime now) const {
    return level_at(now) >= burst_;
}

} // namespace nolt::proto
