/*
 * Decides whether a new pairing request may join those already waiting for the user, and gives the
 * log text for a refusal. judge counts the waiting requests, skipping any with the new request's
 * device id because the new one replaces them. The per-source bound is checked before the total,
 * so a request that hits both bounds is reported as source_full.
 */
#include "host/connections/pairing_queue_bound.h"

namespace nolt {

PairingQueueBound::Verdict PairingQueueBound::judge(std::span<const PendingPairing> waiting,
                                                    std::string_view source,
                                                    std::string_view device_id) {
    std::size_t total = 0;
    std::size_t from_source = 0;
    for (const PendingPairing& request : waiting) {
        if (request.device_id == device_id)
            continue; // replaced by the new request
        ++total;
        if (request.source == source)
            ++from_source;
    }
    // For example, two requests from this source with other device ids give from_source 2 and
    // source_full. If one of them has the new device id, the count is 1 and the request goes on to
    // the total check.
    if (from_source >= per_source_limit)
        return Verdict::source_full;
    if (total >= total_limit)
        return Verdict::queue_full;
    return Verdict::admitted;
}

std::string_view PairingQueueBound::reason(Verdict verdict) {
    switch (verdict) {
    case Verdict::admitted:
        return "admitted";
    case Verdict::source_full:
        return "too many pairing requests waiting from this address";
    case Verdict::queue_full:
        return "too many pairing requests waiting";
    }
    return "";
}

} // namespace nolt
