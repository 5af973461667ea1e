#pragma once
// A token bucket: up to `burst` events at once, refilled at `per_second`.

#include "platform/clock.h"

namespace nolt::proto {

class TokenBucket {
  public:
    TokenBucket(double burst, double per_second, Clock::MonoTime now);

    // Takes one token if there is one.
    bool try_take(Clock::MonoTime now);
    // True when a token could be taken now.
    bool has_token(Clock::MonoTime now) const;
    // True when the bucket has refilled completely (it then remembers nothing worth keeping).
    bool is_full(Clock::MonoTime now) const;

  private:
    double level_at(Clock::MonoTime now) const;

    double burst_;
    double per_second_;
    double tokens_;
    Clock::MonoTime updated_;
};

} // namespace nolt::proto
