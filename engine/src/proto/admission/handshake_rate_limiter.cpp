#include "proto/admission/handshake_rate_limiter.h"

#include <chrono>

namespace nolt::proto {

namespace {
// Both kinds of bucket refill in burst / rate = 15 s; sweeping that often keeps the tables
// bounded by the sources seen in the last half minute or so.
constexpr auto sweep_interval = std::chrono::seconds(15);
} // namespace

TokenBucket& HandshakeRateLimiter::bucket_of(Buckets& buckets, const std::string& key, Rate rate,
                                             Clock::MonoTime now) {
    auto it = buckets.find(key);
    if (it == buckets.end())
        it = buckets.emplace(key, TokenBucket(rate.burst, rate.per_second, now)).first;
    return it->second;
}

HandshakeRateLimiter::Verdict HandshakeRateLimiter::allow(const SourceKey& source) {
    const auto now = clock_.now();
    std::lock_guard guard(mutex_);
    if (now - last_sweep_ >= sweep_interval)
        forget_full_buckets(now);
    TokenBucket& own = bucket_of(addresses_, source.address, per_address, now);
    if (!own.has_token(now))
        return Verdict::address_over;
    if (source.grouped()) {
        TokenBucket& prefix = bucket_of(prefixes_, source.group, per_prefix, now);
        if (!prefix.try_take(now))
            return Verdict::prefix_over;
    }
    own.try_take(now);
    return Verdict::allowed;
}

std::size_t HandshakeRateLimiter::tracked_sources() const {
    std::lock_guard guard(mutex_);
    return addresses_.size() + prefixes_.size();
}

void HandshakeRateLimiter::forget_full_buckets(Clock::MonoTime now) {
    auto full = [now](const auto& entry) { return entry.second.is_full(now); };
    std::erase_if(addresses_, full);
    std::erase_if(prefixes_, full);
    last_sweep_ = now;
}

} // namespace nolt::proto
