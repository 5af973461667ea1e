#pragma once
// The bridge's notifier: a "state" line about 20 ms after a change (bursts coalesced) and
// after every 3 seconds without one.

#include "core/channel.h"
#include "host/host.h"
#include "platform/clock.h"

#include <chrono>
#include <functional>
#include <memory>

namespace nolt {

inline constexpr std::chrono::seconds notifier_idle_interval{3};
inline constexpr std::chrono::milliseconds notifier_settle_pause{20};

// Runs until the channel closes (no sender left).
void state_notifier_loop(Receiver<StateChange>& changes, Clock& clock,
                         const std::function<void()>& emit_state);

// Starts the notifier thread for the Host; a thread that cannot start is fatal.
void start_state_notifier(std::shared_ptr<Host> host, Receiver<StateChange> changes);

} // namespace nolt
