#pragma once
// The PC's network interfaces as the responder sees them, and where a datagram came from and
// went to.

#include <array>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

namespace nolt::mdns {

enum class Family { ipv4, ipv6 };

struct InterfaceAddress {
    Family family = Family::ipv4;
    std::array<std::uint8_t, 16> bytes{}; // IPv4 in the first four
    std::uint8_t prefix_length = 0;

    bool operator==(const InterfaceAddress&) const = default;
    bool operator<(const InterfaceAddress& other) const {
        return std::tie(family, bytes, prefix_length) <
               std::tie(other.family, other.bytes, other.prefix_length);
    }
};

struct NetworkInterface {
    int index = 0;
    std::string name;
    std::vector<InterfaceAddress> addresses; // sorted

    bool has(Family family) const;
    bool operator==(const NetworkInterface&) const = default;
};

// Where a datagram was sent: to the mDNS group (224.0.0.251, ff02::fb), or to this host alone.
enum class Destination { group, unicast };

struct Endpoint {
    int interface = 0;
    Family family = Family::ipv4;
    std::array<std::uint8_t, 16> address{};
    std::uint16_t port = 0;
};

// Whether `address` lies on the link of `interface`: inside one of its IPv4 or IPv6 prefixes,
// or an IPv6 link-local address.
bool on_link(const NetworkInterface& interface, Family family,
             const std::array<std::uint8_t, 16>& address);

} // namespace nolt::mdns
