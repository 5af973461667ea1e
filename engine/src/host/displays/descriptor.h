#pragma once
// How a display is described to the headsets and the desktop program. Host lock held.

#include "core/records.h"
#include "host/state.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string_view>

namespace nolt {

// "active", "inactive" or "error".
std::string_view display_state(HostState& state, const StoredDisplay& display);

// The first stream in the stream table that shows the display.
std::optional<std::uint32_t> display_stream_id(const HostState& state, std::string_view display_id);

// {"displayId", "name", "nominalAspect", "pixelSize", "refreshTargetFps", "sourceType",
//  "state", "streamId", "xrPresentation"}
nlohmann::json display_descriptor(HostState& state, const StoredDisplay& display);

} // namespace nolt
