#include "host/snapshot.h"

#include "core/presets.h"
#include "core/records.h"
#include "host/connections/client_session.h"
#include "host/control/session_messages.h"
#include "host/displays/descriptor.h"
#include "host/displays/platform.h"
#include "host/displays/platform_support.h"
#include "platform/os_facts.h"

#include <mutex>

namespace nolt {

namespace {

nlohmann::json display_json(HostState& state, const StoredDisplay& display) {
    return {
        {"displayId", display.display_id},
        {"name", display.name},
        {"sourceType", source_type_name(display.source_type)},
        {"width", display.width},
        {"height", display.height},
        {"fps", display.fps},
        {"state", display_state(state, display)},
        {"streaming", display_stream_id(state, display.display_id).has_value()},
        {"layoutSlot", display.layout_slot ? nlohmann::json(*display.layout_slot) : nullptr},
    };
}

std::size_t stream_count(const HostState& state, std::uint64_t connection_number) {
    return static_cast<std::size_t>(std::ranges::count_if(
        state.stream_owners, [&](const auto& entry) { return entry.second == connection_number; }));
}

nlohmann::json client_json(const HostState& state, ClientSession& session) {
    std::string name = "?";
    std::string device_id;
    if (auto identity = session.identity()) {
        name = std::move(identity->device_name);
        device_id = std::move(identity->device_id);
    }
    return {
        {"id", session.connection_number},
        {"name", std::move(name)},
        {"deviceId", std::move(device_id)},
        {"streamCount", stream_count(state, session.connection_number)},
        {"droppedFrames", session.dropped_frames.load()},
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
    nlohmann::json clients = nlohmann::json::array();
    for (const auto& session : ready_sessions(state))
        clients.push_back(client_json(state, *session));
    nlohmann::json trusted = nlohmann::json::array();
    for (const auto& client : state.trusted_clients.entries)
        trusted.push_back(trusted_client_to_json(client));

    return {
        {"hostId", host.identity.device_id},
        {"hostName", host.identity.host_name},
        {"platform", platform},
        {"port", state.port},
        {"listening", state.listening},
        {"virtualDisplaySupported", virtual_display_supported(state.services)},
        {"virtualDisplayStatus", platform_support_problem(state.services, false)},
        {"screenCapturePermission", capture},
        {"maxDisplays", host.config.max_displays},
        {"displays", std::move(displays)},
        {"clients", std::move(clients)},
        {"trustedClients", std::move(trusted)},
        {"pendingPairing", pending_pairing_json(state)},
        {"presets", presets_json()},
        {"profiles", profiles_json()},
    };
}

} // namespace nolt
