#pragma once
// The bridge commands carried out on the Host.

#include "bridge/bridge_command.h"
#include "host/host.h"

namespace nolt {

class HostBridgeTarget final : public BridgeTarget {
  public:
    explicit HostBridgeTarget(Host& host) : host_(host) {}
    void shutdown() override;
    std::expected<void, HostError> apply_profile(std::string_view profile,
                                                 SourceType source_type) override;
    void revoke_client(std::string_view identity_key) override;
    std::expected<void, HostError> create_display(const std::optional<std::string>& preset,
                                                  SourceType source_type) override;
    std::expected<void, HostError> delete_display(std::string_view display_id) override;
    void respond_pairing(std::string_view device_id, bool approve,
                         const std::optional<std::string>& sas) override;
    std::expected<void, HostError> update_display_mode(std::string_view display_id,
                                                       std::int64_t width,
                                                       std::int64_t height) override;

  private:
    Host& host_;
};

} // namespace nolt
