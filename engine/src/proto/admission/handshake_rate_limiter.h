#pragma once
// Limits how often one source may start a handshake (burst 30, then 2 per second),
// so the six-digit comparison code cannot be ground through by reconnecting.

#include "platform/clock.h"
#include "proto/admission/token_bucket.h"

#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace nolt::proto {

class HandshakeRateLimiter {
  public:
    static constexpr double burst = 30;
    static constexpr double per_second = 2;

    explicit HandshakeRateLimiter(Clock& clock) : clock_(clock) {}

    // True when `source` (a source group, see source_group.h) may start one more handshake now.
    bool allow(std::string_view source);
    // Sources currently remembered (full buckets are forgotten).
    std::size_t tracked_sources() const;

  private:
    void forget_full_buckets(Clock::MonoTime now);

    Clock& clock_;
    mutable std::mutex mutex_;
    std::unordered_map<std::string, TokenBucket> buckets_;
    Clock::MonoTime last_sweep_{};
};

} // namespace nolt::proto
