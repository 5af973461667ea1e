#pragma once
// The user's answers about headsets: a pairing request, and revoking a trusted headset.

#include "host/host.h"

#include <optional>
#include <string>
#include <string_view>

namespace nolt {

// Sends the answer to the first request of `device_id` (and, when given, of that comparison
// code, so an answer meant for one request cannot reach a newer one with the same id).
// Nothing happens when no request matches.
void respond_pairing(Host& host, std::string_view device_id, bool approve,
                     const std::optional<std::string>& sas);

// Forgets every trusted headset with this identity key (Base64 text) and saves the list,
// also when nothing matched.
void revoke_client(Host& host, std::string_view identity_key);

} // namespace nolt
