#pragma once
// Tells the headsets which display holds the mouse cursor: the thread "nolt-cursor" looks
// every 50 ms and sends CURSOR to every ready session when the display changes. While no
// session is ready (or the machine has no pointer at all) it sleeps until one becomes ready.

#include "host/host.h"
#include "platform/clock.h"

#include <memory>

namespace nolt {

// One look, with the Host lock held. Returns false when the host no longer listens and the
// follower should end.
bool cursor_tick(HostState& state);

// The thread body: ends when the Host is gone or no longer listening. Holds only a weak
// reference between ticks, so it never keeps the Host alive.
void cursor_thread(std::weak_ptr<Host> host, Clock& clock);

// Starts "nolt-cursor" detached; a failure to start it is ignored.
void start_cursor_follower(const std::shared_ptr<Host>& host);

} // namespace nolt
