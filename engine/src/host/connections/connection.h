#pragma once
// One headset connection from the accepted socket to its end: registration, the receive
// thread "nolt-recv-{n}" with the handshake, the trust decision, the receive loop, and the
// clean-up of everything the connection owned.

#include "host/connections/client_session.h"
#include "host/connections/services.h"
#include "host/host.h"
#include "net/socket.h"

#include <memory>
#include <string>

namespace nolt {

// The handler the accept thread calls for every connection.
ConnectionHandler make_connection_handler(
    std::shared_ptr<ConnectionServices> services = std::make_shared<ConnectionServices>());

// Applies the pre-authentication bounds, registers the connection under the next number and
// starts its receive thread. Connections over a bound, or arriving while the Host no longer
// listens, are closed at once without a number.
void start_receive_thread(const std::shared_ptr<Host>& host, net::Socket socket,
                          const std::shared_ptr<ConnectionServices>& services);

// The admission ticket a connection holds until its handshake is done.
using HandshakeTicket = proto::UnauthenticatedConnections::Ticket;

// Body of the receive thread: run_connection, then the clean-up.
void connection_thread(const std::shared_ptr<Host>& host,
                       const std::shared_ptr<ConnectionServices>& services,
                       const std::shared_ptr<ClientSession>& session, net::Socket socket,
                       HandshakeTicket ticket);

// The life of one connection until its end; gives the end reason for the closing log line.
std::string run_connection(Host& host, const std::shared_ptr<ConnectionServices>& services,
                           const std::shared_ptr<ClientSession>& session, const net::Socket& socket,
                           HandshakeTicket& ticket);

} // namespace nolt
