#include "bridge/host_bridge_target.h"

#include "host/connections/pairing_operations.h"
#include "host/displays/operations.h"
#include "host/lifecycle.h"

namespace nolt {

void HostBridgeTarget::shutdown() {
    shutdown_host(host_);
}

std::expected<void, HostError> HostBridgeTarget::apply_profile(std::string_view profile,
                                                               SourceType source_type) {
    return nolt::apply_profile(host_, profile, source_type);
}

void HostBridgeTarget::revoke_client(std::string_view identity_key) {
    nolt::revoke_client(host_, identity_key);
}

std::expected<void, HostError>
HostBridgeTarget::create_display(const std::optional<std::string>& preset, SourceType source_type) {
    return nolt::create_display(host_, preset, source_type);
}

std::expected<void, HostError> HostBridgeTarget::delete_display(std::string_view display_id) {
    return nolt::delete_display(host_, display_id);
}

void HostBridgeTarget::respond_pairing(std::string_view device_id, bool approve,
                                       const std::optional<std::string>& sas) {
    nolt::respond_pairing(host_, device_id, approve, sas);
}

std::expected<void, HostError> HostBridgeTarget::update_display_mode(std::string_view display_id,
                                                                     std::int64_t width,
                                                                     std::int64_t height) {
    return nolt::update_display_mode(host_, display_id, width, height);
}

} // namespace nolt
