#pragma once
// One UDP socket on port 5353 for a family, shared with any system responder (SO_REUSEADDR,
// SO_REUSEPORT), joined to the mDNS group on each interface the responder serves.

#include "net/mdns/network_interface.h"
#include "net/socket.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <span>
#include <string>

namespace nolt::mdns {

struct Received {
    Endpoint from;
    // From the packet's destination address; unicast when the system did not say.
    Destination to = Destination::unicast;
    std::size_t size = 0;
};

class MulticastSocket {
  public:
    static std::expected<MulticastSocket, std::string> open(Family family);

    int fd() const { return socket_.fd(); }
    Family family() const { return family_; }
    // Joins the group on these interfaces and leaves it on every other.
    void follow(const std::vector<NetworkInterface>& interfaces);
    // False when the datagram could not be handed to the system.
    bool send_multicast(int interface, std::span<const std::uint8_t> datagram);
    bool send_unicast(const Endpoint& to, std::span<const std::uint8_t> datagram);
    // The next datagram, or none when nothing waits.
    std::optional<Received> receive(std::span<std::uint8_t> buffer);
    // Bytes handed to the socket that have not left yet.
    int unsent_bytes() const;

  private:
    bool membership(int interface, bool join);

    net::Socket socket_;
    Family family_ = Family::ipv4;
    std::set<int> joined_;
};

} // namespace nolt::mdns
