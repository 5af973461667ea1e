#pragma once
// The fixed ASCII labels that the host and the headset app mix into the handshake (no
// terminator is ever hashed). Both ends must agree on them byte for byte.

#include <string_view>

namespace nolt::proto {

inline constexpr std::string_view protocol_tag = "NOLT1";
inline constexpr std::string_view client_to_host_key_label = "NOLT1 cth";
inline constexpr std::string_view host_to_client_key_label = "NOLT1 htc";
inline constexpr std::string_view comparison_code_label = "NOLT1 sas";
inline constexpr std::string_view host_signature_label = "NOLT1 host";
inline constexpr std::string_view client_signature_label = "NOLT1 client";

} // namespace nolt::proto
