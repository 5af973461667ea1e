#pragma once
// The engine's display list: creating, deleting and changing displays, applying display sets,
// and telling the headsets. Every function here runs with the Host lock held by its caller;
// the bridge-facing twins that take the lock themselves are in host/displays/operations.h.

#include "core/control.h"
#include "core/error.h"
#include "core/source_type.h"
#include "host/state.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace nolt {

// What a creation asks for; absent members take the defaults of the display rules.
struct DisplayRequest {
    std::optional<std::string> preset{};
    std::optional<PixelSize> pixel_size{};
    std::optional<std::int64_t> refresh_rate{};
    std::optional<std::string> name{};
    SourceType source_type = SourceType::virtual_display;
    std::optional<std::string> layout_slot{};
};

std::expected<void, HostError> create_display_locked(HostState& state, unsigned max_displays,
                                                     const DisplayRequest& request);
std::expected<void, HostError> delete_display_locked(HostState& state, std::string_view display_id);
std::expected<void, HostError> update_display_mode_locked(HostState& state,
                                                          std::string_view display_id,
                                                          std::int64_t width, std::int64_t height,
                                                          std::optional<std::int64_t> refresh_rate);
std::expected<void, HostError> apply_profile_locked(HostState& state, unsigned max_displays,
                                                    std::string_view profile_key,
                                                    SourceType source_type);

// The DISPLAYS message: every display's descriptor and the physical monitors.
nlohmann::json displays_message(HostState& state);
// Sends the DISPLAYS message to every ready session.
void broadcast_displays(HostState& state);

} // namespace nolt
