#include "host/state_changes.h"

namespace nolt {

Receiver<StateChange> subscribe_state_changes(Host& host) {
    auto [sender, receiver] = make_channel<StateChange>();
    std::lock_guard guard(host.subscriber_mutex);
    host.subscriber = std::move(sender);
    return std::move(receiver);
}

void notify_state_changed(Host& host) {
    std::lock_guard guard(host.subscriber_mutex);
    if (host.subscriber)
        host.subscriber->send(StateChange{});
}

} // namespace nolt
