#pragma once
// What happens when a headset connection ends, whatever ended it: the session is closed, the
// end is logged, and everything the connection owned in the Host goes.

#include "host/connections/client_session.h"
#include "host/host.h"

#include <string>

namespace nolt {

// Closes the session, writes "connection {n} closed ({label}): {reason}", removes the session,
// its pairing requests, its markers and its streams from the Host, then signals a state change.
void end_connection(Host& host, ClientSession& session, const std::string& reason);

} // namespace nolt
