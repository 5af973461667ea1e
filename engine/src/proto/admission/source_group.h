#pragma once
// What the bounds on unknown peers count by. One IPv6 host can pick any address of its /64
// prefix, so an IPv6 peer counts by its prefix as well as by its own address; an IPv4-mapped
// IPv6 address is the IPv4 address it carries, as the same peer over IPv4 would be.

#include <string>
#include <string_view>

namespace nolt::proto {

struct SourceKey {
    // The peer's own address: "192.0.2.7" (also for "::ffff:192.0.2.7"), "2001:db8:1:2::5".
    std::string address;
    // The IPv4 address again, or the IPv6 address's /64: "2001:db8:1:2::/64".
    std::string group;

    // True for IPv6 peers, whose group holds many addresses.
    bool grouped() const { return address != group; }
};

// Text that is no address (such as "?") is both the address and the group, as it is.
SourceKey source_key(std::string_view address);

} // namespace nolt::proto
