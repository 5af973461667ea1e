/*
 * Waits out the duration on a local condition variable that only the stop request wakes, and
 * returns true if no stop came.
 */
#include "linux/steady_update_clock.h"

#include <condition_variable>
#include <mutex>

namespace nolt::update {

bool SteadyUpdateClock::sleep_for(Duration duration, std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    wake.wait_for(lock, stop, duration, [] { return false; });
    return !stop.stop_requested();
}

} // namespace nolt::update
