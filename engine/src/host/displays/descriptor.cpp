#include "host/displays/descriptor.h"

#include "core/presets.h"

namespace nolt {

std::string_view display_state(HostState& state, const StoredDisplay& display) {
    if (display.source_type != SourceType::virtual_display)
        return "active";
    if (state.services.virtual_displays->is_virtual_display_active(display.display_id))
        return "active";
    return state.failed_displays.contains(display.display_id) ? "error" : "inactive";
}

std::optional<std::uint32_t> display_stream_id(const HostState& state,
                                               std::string_view display_id) {
    for (const auto& [id, handle] : state.streams) {
        if (handle.display_id == display_id)
            return id;
    }
    return std::nullopt;
}

nlohmann::json display_descriptor(HostState& state, const StoredDisplay& display) {
    auto stream_id = display_stream_id(state, display.display_id);
    nlohmann::json layout_slot =
        display.layout_slot ? nlohmann::json(*display.layout_slot) : nlohmann::json(nullptr);
    return {
        {"displayId", display.display_id},
        {"name", display.name},
        {"sourceType", source_type_name(display.source_type)},
        {"pixelSize", {{"width", display.width}, {"height", display.height}}},
        {"nominalAspect", aspect_label(display.width, display.height)},
        {"refreshTargetFps", display.fps},
        {"state", display_state(state, display)},
        {"streamId", stream_id ? nlohmann::json(*stream_id) : nlohmann::json(nullptr)},
        {"xrPresentation", {{"shape", "flat-quad"}, {"layoutSlot", std::move(layout_slot)}}},
    };
}

} // namespace nolt
