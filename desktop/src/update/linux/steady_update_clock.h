#pragma once
// The update loop's waits on the machine's monotonic clock, cut short by a stop request.

#include "platform/update_clock.h"

namespace nolt::update {

class SteadyUpdateClock final : public UpdateClock {
  public:
    bool sleep_for(Duration duration, std::stop_token stop) override;
};

} // namespace nolt::update
