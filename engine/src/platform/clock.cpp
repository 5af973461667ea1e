#include "platform/clock.h"

#include <new>

namespace nolt {

void Clock::sleep_until(MonoTime deadline) {
    std::mutex mutex;
    std::condition_variable cv;
    std::unique_lock lock(mutex);
    while (now() < deadline) {
        wait_until(lock, cv, deadline);
    }
}

namespace {

class SystemClock final : public Clock {
public:
    MonoTime now() const override { return std::chrono::steady_clock::now(); }
    WallTime wall_now() const override { return std::chrono::system_clock::now(); }
    bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                    MonoTime deadline) override {
        return cv.wait_until(lock, deadline) == std::cv_status::no_timeout;
    }
};

} // namespace

Clock& system_clock() {
    // Never destroyed: detached threads (the cursor follower) may still sleep on it while
    // static destructors run at process exit.
    alignas(SystemClock) static unsigned char storage[sizeof(SystemClock)];
    static SystemClock* clock = ::new (storage) SystemClock();
    return *clock;
}

} // namespace nolt
