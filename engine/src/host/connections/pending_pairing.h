#pragma once
// A pairing request waiting for the user's answer; the answer travels to the waiting
// connection through `decision`.

#include "core/channel.h"

#include <cstdint>
#include <string>
#include <vector>

namespace nolt {

struct PendingPairing {
    Sender<bool> decision;
    std::string device_id;
    std::string name;
    std::vector<std::uint8_t> identity_key; // DER SubjectPublicKeyInfo
    std::string sas;                        // the six-digit comparison code
    std::uint64_t connection_number = 0;
    std::string source = {}; // the source address alone: what the queue's bound counts by
};

} // namespace nolt
