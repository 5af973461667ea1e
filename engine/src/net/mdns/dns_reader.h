#pragma once
// Reads a DNS message from a datagram. The datagram is outside input: anything out of bounds,
// a compression pointer that does not go backwards, a name past 255 bytes, a count that
// promises more than the datagram holds fails the whole message. A record whose data does not
// fit its type (an A record that is not 4 bytes, TXT strings past the data, a malformed NSEC
// bitmap...) is left out of the message, and the rest is read.

#include "net/mdns/dns_message.h"

#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace nolt::mdns {

std::expected<Message, std::string> read_message(std::span<const std::uint8_t> datagram);

} // namespace nolt::mdns
