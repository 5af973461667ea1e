#include "bridge/state_notifier.h"

#include "bridge/bridge_events.h"
#include "core/log.h"

#include <fmt/format.h>

#include <cstdlib>
#include <system_error>
#include <thread>

namespace nolt {

void state_notifier_loop(Receiver<StateChange>& changes, Clock& clock,
                         const std::function<void()>& emit_state) {
    for (;;) {
        std::optional<StateChange> change;
        auto status = changes.recv_until(clock, clock.now() + notifier_idle_interval, change);
        if (status == RecvStatus::closed)
            return;
        if (status == RecvStatus::item) {
            clock.sleep_for(notifier_settle_pause);
            while (changes.try_recv()) {
            }
        }
        emit_state();
    }
}

void start_state_notifier(std::shared_ptr<Host> host, Receiver<StateChange> changes) {
    try {
        std::thread([host = std::move(host), changes = std::move(changes)]() mutable {
            state_notifier_loop(changes, system_clock(), [&] { emit_state(*host); });
        }).detach();
    } catch (const std::system_error& error) {
        log_error(fmt::format("cannot start the state notifier: {}", error.what()));
        std::abort();
    }
}

} // namespace nolt
