#pragma once
// Bounds the pairing requests waiting for the user: at most 2 per source address and 16 in
// all. Anybody on the network can finish the handshake with a key of its own, and every
// waiting request holds a thread for up to the approval time-out and a place in the user's
// queue, so requests beyond the bound are refused at once instead of waiting.

#include "host/connections/pending_pairing.h"

#include <cstddef>
#include <span>
#include <string_view>

namespace nolt {

class PairingQueueBound {
  public:
    static constexpr std::size_t per_source_limit = 2;
    static constexpr std::size_t total_limit = 16;

    enum class Verdict { admitted, source_full, queue_full };

    // Whether a new request from `source` for `device_id` may join the `waiting` ones. Waiting
    // requests of the same device id are not counted: the new request replaces them.
    static Verdict judge(std::span<const PendingPairing> waiting, std::string_view source,
                         std::string_view device_id);

    // Why a request was refused, for the log.
    static std::string_view reason(Verdict verdict);
};

} // namespace nolt
