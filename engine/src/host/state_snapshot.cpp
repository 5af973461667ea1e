#include "host/state_snapshot.h"

#include "core/presets.h"
#include "core/records.h"
#include "host/platform_support.h"
#include "platform/os_facts.h"

namespace nolt {

namespace {

std::string_view display_state(HostState& state, const StoredDisplay& display) {
    if (display.source_type != SourceType::virtual_display)
        return "active";
    if (state.services.virtual_displays->is_virtual_display_active(display.display_id))
        return "active";
    return state.failed_displays.contains(display.display_id) ? "error" : "inactive";
}

nlohmann::json display_json(HostState& state, const StoredDisplay& display) {
    return {
        {"displayId", display.display_id},
        {"name", display.name},
        {"sourceType", source_type_name(display.source_type)},
        {"width", display.width},
        {"height", display.height},
        {"fps", display.fps},
        {"state", display_state(state, display)},
        // No stream can show a display until streams exist.
        {"streaming", false},
        {"layoutSlot", display.layout_slot ? nlohmann::json(*display.layout_slot) : nullptr},
    };
}

nlohmann::json presets_json() {
    nlohmann::json presets = nlohmann::json::array();
    for (const auto& preset : display_presets()) {
        presets.push_back({{"key", preset.key},
                           {"name", preset.name},
                           {"width", preset.width},
                           {"height", preset.height},
                           {"aspect", preset.aspect},
                           {"tier", preset.tier}});
    }
    return presets;
}

nlohmann::json profiles_json() {
    nlohmann::json profiles = nlohmann::json::array();
    for (const auto& profile : display_profiles()) {
        nlohmann::json slots = nlohmann::json::array();
        for (const auto& slot : profile.slots) {
            const DisplayPreset* preset = find_preset(slot.preset);
            slots.push_back({{"preset", slot.preset},
                             {"slot", slot.slot},
                             {"width", preset ? preset->width : 0},
                             {"height", preset ? preset->height : 0}});
        }
        profiles.push_back({{"key", profile.key},
                            {"name", profile.name},
                            {"tier", profile.tier},
                            {"slots", slots}});
    }
    return profiles;
}

nlohmann::json pending_pairing_json(const HostState& state) {
    if (state.pending_pairings.empty())
        return nullptr;
    const PendingPairing& first = state.pending_pairings.front();
    return {{"deviceId", first.device_id}, {"name", first.name}, {"sas", first.sas}};
}

} // namespace

nlohmann::json state_snapshot(Host& host, std::string_view platform) {
    const bool capture = capture_supported();
    std::lock_guard guard(host.mutex);
    HostState& state = host.state;

    nlohmann::json displays = nlohmann::json::array();
    for (const auto& display : state.topology.topology.displays)
        displays.push_back(display_json(state, display));
    nlohmann::json trusted = nlohmann::json::array();
    for (const auto& client : state.trusted_clients.entries)
        trusted.push_back(trusted_client_to_json(client));

    return {
        {"hostId", host.identity.device_id},
        {"hostName", host.identity.host_name},
        {"platform", platform},
        {"port", state.port},
        {"listening", state.listening},
        {"virtualDisplaySupported", capture && state.services.virtual_displays->driver_usable()},
        {"virtualDisplayStatus", platform_support_problem(state.services, false)},
        {"screenCapturePermission", capture},
        {"maxDisplays", host.config.max_displays},
        {"displays", std::move(displays)},
        // Connected headsets are listed once the connection work registers sessions.
        {"clients", nlohmann::json::array()},
        {"trustedClients", std::move(trusted)},
        {"pendingPairing", pending_pairing_json(state)},
        {"presets", presets_json()},
        {"profiles", profiles_json()},
    };
}

} // namespace nolt
