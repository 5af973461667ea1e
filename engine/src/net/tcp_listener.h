#pragma once
// The engine's TCP listener: one dual-stack socket for IPv6 and IPv4 headsets, falling back
// to an IPv4-only one, and to a port of the system's choice when the configured one is taken.

#include "net/socket.h"

#include <cstdint>
#include <expected>
#include <string>

namespace nolt::net {

struct BoundListener {
    Socket socket;
    std::uint16_t port = 0; // the port actually bound
};

// Listens on `port` (0: the system chooses): dual-stack first, IPv4 on 0.0.0.0 second.
// The error is the system's text of the IPv4 attempt.
std::expected<Socket, std::string> listen_on_port(std::uint16_t port);

// Tries the configured port, then (unless it was 0 already) port 0. Each failed port writes
// the info line "listen on port {} failed: {}"; the error is the last attempt's text.
std::expected<BoundListener, std::string> open_listener(std::uint16_t configured_port);

std::expected<std::uint16_t, std::string> local_port(const Socket& socket);

} // namespace nolt::net
