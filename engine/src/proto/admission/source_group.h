#pragma once
// What the bounds on unknown peers count by. One IPv6 host can pick any address of its /64
// prefix, so an IPv6 source is its prefix; an IPv4-mapped IPv6 address is the IPv4 address it
// carries, as the same peer over IPv4 would be.

#include <string>
#include <string_view>

namespace nolt::proto {

// "192.0.2.7" for "192.0.2.7" and "::ffff:192.0.2.7"; "2001:db8:1:2::/64" for any address
// of that prefix. Text that is no address (such as "?") is returned as it is.
std::string source_group(std::string_view address);

} // namespace nolt::proto
