// CAPABILITIES and its HOST_INFO reply.
#include "core/presets.h"
#include "host/connections/client_session.h"
#include "host/control/context.h"
#include "host/control/session_messages.h"
#include "host/displays/platform.h"
#include "platform/os_facts.h"

#include <mutex>

namespace nolt {

namespace {

// The keys keep the order of display_presets, and profile_keys below does the same with
// display_profiles.
nlohmann::json preset_keys() {
    nlohmann::json keys = nlohmann::json::array();
    for (const auto& preset : display_presets())
        keys.push_back(preset.key);
    return keys;
}

nlohmann::json profile_keys() {
    nlohmann::json keys = nlohmann::json::array();
    for (const auto& profile : display_profiles())
        keys.push_back(profile.key);
    return keys;
}

// Built anew on every CAPABILITIES, so the codecs, the OS version and the physical displays are
// probed at the time of the request.
nlohmann::json host_info(ControlContext& context) {
    PlatformServices& services = context.state.services;
    return {
        {"type", "HOST_INFO"},
        {"hostName", context.host.identity.host_name},
        {"osVersion", os_version_text()},
        {"virtualDisplaySupported", virtual_display_supported(services)},
        {"screenCapturePermission", capture_supported()},
        {"codecs", probe_codecs()},
        {"maxDisplays", context.host.config.max_displays},
        {"presets", preset_keys()},
        {"profiles", profile_keys()},
        {"physicalDisplays", physical_displays(services)},
    };
}

} // namespace

ControlResult handle_capabilities(ControlContext& context) {
    const Control& control = context.control;
    {
        // Each CAPABILITIES replaces the budget; without one the client has none.
        ClientSession& session = context.session;
        // capabilities_mutex is held only while max_pixel_rate is written.
        std::lock_guard guard(session.capabilities_mutex);
        // A CAPABILITIES without a capabilities object resets the budget to nullopt rather than
        // keeping the previous one.
        session.max_pixel_rate =
            control.capabilities ? control.capabilities->max_pixel_rate : std::nullopt;
    }
    // The reply is queued only after the new budget is stored.
    send_reply(context.session, control.id, host_info(context));
    return {};
}

} // namespace nolt
