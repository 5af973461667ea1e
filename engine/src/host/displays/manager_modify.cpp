// Deleting and changing displays, the DISPLAYS message, and the stream look-ups of the
// display list.
#include "core/log.h"
#include "host/control/session_messages.h"
#include "host/displays/descriptor.h"
#include "host/displays/manager.h"
#include "host/displays/platform.h"
#include "host/displays/rules.h"
#include "host/streams/table.h"
#include "state/topology_store.h"
#include "video/stream/handle.h"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

namespace nolt {

namespace {

HostError no_such_display(std::string_view display_id) {
    return HostError::not_found(fmt::format("no such display {}", display_id));
}

// Streams follow the display's new mode: size, frame-rate cap, and a fresh key frame.
void retune_streams(HostState& state, const StoredDisplay& display) {
    for (auto& [id, handle] : state.streams) {
        if (handle.display_id != display.display_id)
            continue;
        handle.max_fps =
            std::min<std::uint64_t>(handle.max_fps, static_cast<std::uint64_t>(display.fps));
        handle.width = static_cast<std::uint64_t>(display.width);
        handle.height = static_cast<std::uint64_t>(display.height);
        set_stream_params(handle);
        request_keyframe(handle);
    }
}

// Puts the display back as it was before a refused mode change. A display that was not active
// stays inactive: a failed request must not bring it up. An active one whose reset removed the
// monitor (remove, then add) is added again in its old mode.
void roll_back_mode(HostState& state, const StoredDisplay& old_display, bool was_active) {
    if (!was_active)
        return;
    VirtualDisplays& displays = *state.services.virtual_displays;
    auto restored = displays.is_virtual_display_active(old_display.display_id)
                        ? displays.reset_virtual_display(old_display)
                        : displays.add_virtual_display(old_display);
    if (!restored)
        log_error(fmt::format("rollback of {} failed: {}", log_safe(old_display.display_id),
                              restored.error().message));
}

} // namespace

std::expected<void, HostError> delete_display_locked(HostState& state,
                                                     std::string_view display_id) {
    auto display = find_display(state.topology, display_id);
    if (!display)
        return std::unexpected(no_such_display(display_id));
    stop_streams_for_display(state, display_id, "display deleted");
    if (display->source_type == SourceType::virtual_display)
        state.services.virtual_displays->remove_virtual_display(display_id);
    state.failed_displays.erase(display->display_id);
    std::erase_if(state.topology.topology.displays,
                  [&](const StoredDisplay& stored) { return stored.display_id == display_id; });
    save_topology(state.topology.topology_path, state.topology.topology);
    broadcast_displays(state);
    return {};
}

std::expected<void, HostError>
update_display_mode_locked(HostState& state, std::string_view display_id, std::int64_t width,
                           std::int64_t height, std::optional<std::int64_t> refresh_rate) {
    auto old_display = find_display(state.topology, display_id);
    if (!old_display)
        return std::unexpected(no_such_display(display_id));
    const std::int64_t fps = refresh_rate.value_or(old_display->fps);
    if (auto valid = check_display_mode(width, height, fps); !valid)
        return std::unexpected(valid.error());
    if (width == old_display->width && height == old_display->height && fps == old_display->fps)
        return {};

    StoredDisplay new_display = *old_display;
    new_display.width = width;
    new_display.height = height;
    new_display.fps = fps;
    if (new_display.source_type == SourceType::virtual_display) {
        VirtualDisplays& displays = *state.services.virtual_displays;
        const bool was_active = displays.is_virtual_display_active(display_id);
        // The display's streams wait for its monitor until the old mode is back too.
        ResetMark mark;
        if (was_active)
            mark = displays.hold_reset_mark(display_id);
        auto reset = displays.reset_virtual_display(new_display);
        if (!reset) {
            roll_back_mode(state, *old_display, was_active);
            return std::unexpected(reset.error());
        }
    }
    store_display(state.topology, new_display);
    retune_streams(state, new_display);
    broadcast_displays(state);
    return {};
}

nlohmann::json displays_message(HostState& state) {
    nlohmann::json descriptors = nlohmann::json::array();
    for (const auto& display : state.topology.topology.displays)
        descriptors.push_back(display_descriptor(state, display));
    return {
        {"type", "DISPLAYS"},
        {"displays", std::move(descriptors)},
        {"physicalDisplays", physical_displays(state.services)},
    };
}

void broadcast_displays(HostState& state) {
    if (!any_session_ready(state))
        return;
    send_to_ready_sessions(state, displays_message(state));
}

} // namespace nolt
