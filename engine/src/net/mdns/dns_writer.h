#pragma once
// Writes DNS messages: owner names compressed against earlier ones, record data as held.

#include "net/mdns/dns_message.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace nolt::mdns {

// Questions, answers and authority records always go in; additional records only while the
// datagram stays within `max_size` (they are hints the receiver can ask for again).
std::vector<std::uint8_t> write_message(const Message& message, std::size_t max_size = 1400);

} // namespace nolt::mdns
