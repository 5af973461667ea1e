#pragma once
// Keeping the driver's watchdog fed: one thread per opened device pings it until the device
// is given up or a ping fails.

#include "platform/clock.h"
#include "platform/device_io.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

namespace nolt::vdd {

struct PingThreadArgs {
    std::weak_ptr<DeviceHandle> device; // a ping holds the device only while it runs
    std::shared_ptr<std::atomic<bool>> lost;
    std::chrono::milliseconds interval{0};
};

// Sleeps the interval and pings, until the device is gone (ends quietly) or a ping fails
// (logs it, sets `lost`, ends).
void vdd_ping_thread(const PingThreadArgs& args, Clock& clock);

using PingThreadStarter = std::function<void(PingThreadArgs)>;

// Starts "nolt-vdd-ping" detached on the system clock; a failure to start is ignored.
PingThreadStarter detached_ping_threads();

} // namespace nolt::vdd
