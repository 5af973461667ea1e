#pragma once
// The PC's multicast-capable interfaces and their addresses, and a netlink subscription that
// says when they change.

#include "net/mdns/network_interface.h"
#include "net/socket.h"

#include <expected>
#include <string>
#include <vector>

namespace nolt::mdns {

// Interfaces that are up, can multicast and are no loopback, sorted by index.
std::vector<NetworkInterface> list_interfaces();

// Route netlink messages about links and addresses; readable whenever something changed.
class InterfaceWatch {
  public:
    static std::expected<InterfaceWatch, std::string> open();
    int fd() const { return socket_.fd(); }
    // Reads every pending notification; true when any arrived.
    bool drain();

  private:
    net::Socket socket_;
};

} // namespace nolt::mdns
