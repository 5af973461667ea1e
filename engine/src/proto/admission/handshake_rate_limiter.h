#pragma once
// Limits how often a peer may start a handshake, so the six-digit comparison code cannot be
// ground through by reconnecting. Every address has a bucket of its own (burst 30, then 2 per
// second). An IPv6 host can use any address of its /64, so each /64 has a ceiling as well, of
// four addresses' worth (burst 120, then 8 per second): a host with many addresses gets no
// more than that, while one address spends at most a quarter of its prefix's starts and
// leaves the rest to the other devices of a home network, which all share one /64.

#include "platform/clock.h"
#include "proto/admission/source_group.h"
#include "proto/admission/token_bucket.h"

#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace nolt::proto {

class HandshakeRateLimiter {
  public:
    struct Rate {
        double burst;
        double per_second;
    };
    static constexpr Rate per_address{30, 2};
    static constexpr Rate per_prefix{120, 8};

    enum class Verdict {
        allowed,
        address_over, // this address started too many
        prefix_over,  // the addresses of its /64 together started too many
    };

    explicit HandshakeRateLimiter(Clock& clock) : clock_(clock) {}

    // Whether `source` may start one more handshake now; counts it when it may. A refused
    // start costs no bucket anything.
    Verdict allow(const SourceKey& source);
    // Buckets currently remembered, of addresses and prefixes (full buckets are forgotten).
    std::size_t tracked_sources() const;

  private:
    using Buckets = std::unordered_map<std::string, TokenBucket>;

    static TokenBucket& bucket_of(Buckets& buckets, const std::string& key, Rate rate,
                                  Clock::MonoTime now);
    void forget_full_buckets(Clock::MonoTime now);

    Clock& clock_;
    mutable std::mutex mutex_;
    Buckets addresses_;
    Buckets prefixes_;
    Clock::MonoTime last_sweep_{};
};

} // namespace nolt::proto
