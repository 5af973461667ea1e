#pragma once
// The state-change channel: every part that changes what the state shows signals it here,
// after releasing the Host lock; the bridge's notifier turns signals into "state" lines.

#include "core/channel.h"
#include "host/host.h"

namespace nolt {

// A new channel whose sender the Host keeps; an earlier subscriber's channel ends.
Receiver<StateChange> subscribe_state_changes(Host& host);

// One signal to the subscriber, if any. Never call with the Host lock held.
void notify_state_changed(Host& host);

} // namespace nolt
