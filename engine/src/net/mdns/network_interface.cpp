/*
 * Tells whether an interface has an address of a family, and whether a peer address lies on an
 * interface's link, by comparing it against each of the interface's prefixes.
 */
#include "net/mdns/network_interface.h"

#include <algorithm>

namespace nolt::mdns {

namespace {

// Compares the leading `bits` bits byte by byte. Example: 20 bits compare bytes 0 and 1 fully and
// byte 2 under mask 0xF0. A prefix of 0 compares nothing and matches.
bool same_prefix(const std::array<std::uint8_t, 16>& a, const std::array<std::uint8_t, 16>& b,
                 unsigned bits) {
    for (unsigned i = 0; i < 16 && bits > 0; ++i) {
        const unsigned take = std::min(bits, 8u);
        const auto mask = static_cast<std::uint8_t>(0xFF << (8 - take));
        if ((a[i] & mask) != (b[i] & mask))
            return false;
        bits -= take;
    }
    return true;
}

} // namespace

bool NetworkInterface::has(Family family) const {
    return std::any_of(addresses.begin(), addresses.end(),
                       [family](const auto& address) { return address.family == family; });
}

bool on_link(const NetworkInterface& interface, Family family,
             const std::array<std::uint8_t, 16>& address) {
    // fe80::/10: the first byte is 0xFE and the top two bits of the second byte are 10.
    if (family == Family::ipv6 && address[0] == 0xFE && (address[1] & 0xC0) == 0x80)
        return true;
    return std::any_of(
        interface.addresses.begin(), interface.addresses.end(), [&](const InterfaceAddress& own) {
            return own.family == family && same_prefix(own.bytes, address, own.prefix_length);
        });
}

} // namespace nolt::mdns
