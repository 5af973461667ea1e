#include "proto/admission/handshake_rate_limiter.h"

#include <chrono>

namespace nolt::proto {

namespace {
// A bucket refills in burst / rate = 15 s; sweeping that often keeps the table bounded by the
// sources seen in the last half minute or so.
constexpr auto sweep_interval = std::chrono::seconds(15);
} // namespace

bool HandshakeRateLimiter::allow(std::string_view source) {
    const auto now = clock_.now();
    std::lock_guard guard(mutex_);
    if (now - last_sweep_ >= sweep_interval)
        forget_full_buckets(now);
    auto it = buckets_.find(std::string(source));
    if (it == buckets_.end())
        it = buckets_.emplace(std::string(source), TokenBucket(burst, per_second, now)).first;
    return it->second.try_take(now);
}

std::size_t HandshakeRateLimiter::tracked_sources() const {
    std::lock_guard guard(mutex_);
    return buckets_.size();
}

void HandshakeRateLimiter::forget_full_buckets(Clock::MonoTime now) {
    std::erase_if(buckets_, [now](const auto& entry) { return entry.second.is_full(now); });
    last_sweep_ = now;
}

} // namespace nolt::proto
