#pragma once
// A flag that one thread raises and another waits on with a deadline: lets a thread that
// sleeps for long stretches (a stream waiting for its next picture) be woken at once when it
// has something else to do. Raised stays raised until the waiting side clears it, so a raise
// between a check and the wait is never lost.

#include "platform/clock.h"

#include <condition_variable>
#include <mutex>

namespace nolt {

class WakeSignal {
  public:
    void raise();
    void clear();
    bool raised() const;

    // Waits on `clock` until the signal is raised or `deadline` passes; true when raised.
    // Returns at once when it is raised already.
    bool wait_until(Clock& clock, Clock::MonoTime deadline);
    bool wait_for(Clock& clock, std::chrono::nanoseconds duration) {
        return wait_until(clock, clock.now() + duration);
    }

  private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool raised_ = false;
};

} // namespace nolt
