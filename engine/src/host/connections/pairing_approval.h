#pragma once
// Asking the user whether an untrusted headset may pair: the request is shown through the
// desktop bridge and answered with respondPairing.

#include "host/connections/client_session.h"
#include "host/connections/services.h"
#include "host/host.h"
#include "net/socket.h"
#include "proto/handshake.h"

#include <expected>
#include <string>

namespace nolt {

// Approved, or the refusal text: "denied by user", "approval timed out", "peer closed" or
// "denied" (the request was dropped, for example replaced by a newer one of the same device).
using PairingDecision = std::expected<void, std::string>;

// Registers the request (replacing earlier ones of the same device id), waits for the answer
// while watching the socket for the headset going away, and removes the request again. A
// request beyond the queue's bound (PairingQueueBound) is refused at once with "denied" and
// replaces nothing.
PairingDecision await_pairing_approval(Host& host, ConnectionServices& services,
                                       const ClientSession& session, const net::Socket& socket,
                                       const proto::PeerIdentity& peer, const std::string& sas);

} // namespace nolt
