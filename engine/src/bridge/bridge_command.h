#pragma once
// The desktop program's commands and how each is carried out against the Host.

#include "core/error.h"
#include "core/source_type.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace nolt {

// A line that names a command: {"cmd": text, "id": any (optional), ...members}.
struct BridgeCommand {
    std::string cmd;
    nlohmann::json id; // null when the command had none
    nlohmann::json body;
};

// None for a value that is no object or has no text "cmd": such lines get no reply.
std::optional<BridgeCommand> read_bridge_command(nlohmann::json value);

// "test" and "existing" by name; everything else, also a missing member, is virtual.
SourceType parse_source_type(const nlohmann::json& command);

// The Host operations the commands reach. The engine's implementation calls the Host;
// tests record the calls.
class BridgeTarget {
  public:
    virtual ~BridgeTarget() = default;
    virtual void shutdown() = 0;
    virtual std::expected<void, HostError> apply_profile(std::string_view profile,
                                                         SourceType source_type) = 0;
    virtual void revoke_client(std::string_view identity_key) = 0;
    virtual std::expected<void, HostError> create_display(const std::optional<std::string>& preset,
                                                          SourceType source_type) = 0;
    virtual std::expected<void, HostError> delete_display(std::string_view display_id) = 0;
    virtual void respond_pairing(std::string_view device_id, bool approve,
                                 const std::optional<std::string>& sas) = 0;
    virtual std::expected<void, HostError>
    update_display_mode(std::string_view display_id, std::int64_t width, std::int64_t height) = 0;
};

struct CommandOutcome {
    std::expected<void, std::string> result; // the error as the "result" line shows it
    bool quit = false;
};

CommandOutcome carry_out(BridgeTarget& target, const BridgeCommand& command);

} // namespace nolt
