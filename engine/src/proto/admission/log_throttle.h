#pragma once
// Lets a refusal for one source be logged at most once per minute, so a flood of refused
// connections cannot flood the log.

#include "platform/clock.h"

#include <chrono>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace nolt::proto {

class LogThrottle {
  public:
    explicit LogThrottle(Clock& clock, std::chrono::seconds interval = std::chrono::minutes(1))
        : clock_(clock), interval_(interval) {}

    // True when nothing was logged for `source` within the interval; that counts as logging.
    bool should_log(std::string_view source);
    std::size_t tracked_sources() const;

  private:
    Clock& clock_;
    std::chrono::seconds interval_;
    mutable std::mutex mutex_;
    std::unordered_map<std::string, Clock::MonoTime> last_logged_;
    Clock::MonoTime last_sweep_{};
};

} // namespace nolt::proto
