#include "bridge/bridge_command.h"

#include "core/presets.h"

#include <fmt/format.h>

namespace nolt {

namespace {

// A text member, or none when it is missing or of another type.
std::optional<std::string> text_member(const nlohmann::json& body, std::string_view key) {
    auto found = body.find(key);
    if (found == body.end() || !found->is_string())
        return std::nullopt;
    return found->get<std::string>();
}

std::string text_or_empty(const nlohmann::json& body, std::string_view key) {
    return text_member(body, key).value_or("");
}

// Only the JSON value true approves; "true" or 1 do not.
bool is_true(const nlohmann::json& body, std::string_view key) {
    auto found = body.find(key);
    return found != body.end() && found->is_boolean() && found->get<bool>();
}

std::expected<void, std::string> rendered(const std::expected<void, HostError>& outcome) {
    if (outcome)
        return {};
    return std::unexpected(error_text(outcome.error()));
}

std::expected<void, std::string> update_display_mode(BridgeTarget& target,
                                                     const nlohmann::json& body) {
    const std::string preset_key = text_or_empty(body, "preset");
    const std::string display_id = text_or_empty(body, "displayId");
    const DisplayPreset* preset = find_preset(preset_key);
    if (preset == nullptr) {
        return std::unexpected(
            error_text(HostError::bad_request(fmt::format("unknown preset {}", preset_key))));
    }
    return rendered(target.update_display_mode(display_id, preset->width, preset->height));
}

} // namespace

std::optional<BridgeCommand> read_bridge_command(nlohmann::json value) {
    if (!value.is_object())
        return std::nullopt;
    auto cmd = text_member(value, "cmd");
    if (!cmd)
        return std::nullopt;
    nlohmann::json id = value.contains("id") ? value["id"] : nlohmann::json(nullptr);
    return BridgeCommand{std::move(*cmd), std::move(id), std::move(value)};
}

SourceType parse_source_type(const nlohmann::json& command) {
    auto text = text_member(command, "sourceType");
    if (text == "test")
        return SourceType::test;
    if (text == "existing")
        return SourceType::existing;
    return SourceType::virtual_display;
}

CommandOutcome carry_out(BridgeTarget& target, const BridgeCommand& command) {
    const std::string& cmd = command.cmd;
    const nlohmann::json& body = command.body;
    if (cmd == "quit") {
        target.shutdown();
        return {{}, true};
    }
    if (cmd == "refresh" || cmd == "requestScreenCapture")
        return {};
    if (cmd == "applyProfile") {
        return {rendered(
            target.apply_profile(text_or_empty(body, "profile"), parse_source_type(body)))};
    }
    if (cmd == "revokeClient") {
        target.revoke_client(text_or_empty(body, "identityKey"));
        return {};
    }
    if (cmd == "createDisplay") {
        return {
            rendered(target.create_display(text_member(body, "preset"), parse_source_type(body)))};
    }
    if (cmd == "deleteDisplay") {
        return {rendered(target.delete_display(text_or_empty(body, "displayId")))};
    }
    if (cmd == "respondPairing") {
        target.respond_pairing(text_or_empty(body, "deviceId"), is_true(body, "approve"),
                               text_member(body, "sas"));
        return {};
    }
    if (cmd == "updateDisplayMode")
        return {update_display_mode(target, body)};
    return {std::unexpected(
        error_text(HostError::bad_request(fmt::format("unknown command {}", cmd))))};
}

} // namespace nolt
