#pragma once
// The update loop's waits. The real clock sleeps; the tests' clock runs on virtual time.

#include <chrono>
#include <stop_token>

namespace nolt::update {

class UpdateClock {
  public:
    using Duration = std::chrono::steady_clock::duration;
    virtual ~UpdateClock() = default;
    // Waits `duration`; false when `stop` was requested first.
    virtual bool sleep_for(Duration duration, std::stop_token stop) = 0;
};

} // namespace nolt::update
