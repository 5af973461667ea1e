/*
 * Runs the keep-alive loop for an opened device and starts it on its own detached thread.
 */
#include "display/virtual_displays/vdd_ping.h"

#include "core/log.h"
#include "display/virtual_displays/vdd_protocol.h"
#include "platform/thread_name.h"

#include <fmt/format.h>

#include <system_error>
#include <thread>

namespace nolt::vdd {

void vdd_ping_thread(const PingThreadArgs& args, Clock& clock) {
    for (;;) {
        // The loop sleeps before the first ping, so a new device is first pinged one interval
        // after the thread starts.
        clock.sleep_for(args.interval);
        // The weak reference is locked again each round. Once every owner has dropped the device,
        // the thread ends without pinging.
        std::shared_ptr<DeviceHandle> device = args.device.lock();
        if (!device)
            return;
        auto pinged = device->io_control(ping_code, {}, 0);
        if (pinged)
            continue;
        log_error(fmt::format("SudoVDA ping failed: {}", pinged.error().text));
        args.lost->store(true);
        return;
    }
}

PingThreadStarter detached_ping_threads() {
    return [](PingThreadArgs args) {
        try {
            std::thread([args = std::move(args)] {
                set_current_thread_name("nolt-vdd-ping");
                vdd_ping_thread(args, system_clock());
            }).detach();
        } catch (const std::system_error&) {
            // Without its ping thread the driver's watchdog ends the monitors; nothing else.
        }
    };
}

} // namespace nolt::vdd
