#pragma once
// The engine's view of the desktop's monitors: physical display ids and records for the
// headsets, the main monitor, and the display that holds the mouse cursor.

#include "platform/display_configuration.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace nolt {

// The monitor last found under the cursor and the display id found for it. Changed only
// under the Host lock.
struct CursorLookupCache {
    std::optional<MonitorHandle> monitor;
    std::optional<std::string> display_id;
};

struct DisplayDeviceInfo {
    std::string name; // "Display" when the system gives no description
    std::int32_t width_mm = 0;
    std::int32_t height_mm = 0;
};

DisplayDeviceInfo display_device_info(DisplayConfiguration& configuration,
                                      std::string_view device_name);

// The number behind "\\.\DISPLAY" (digits, one leading plus allowed, unsigned 32-bit).
std::optional<std::uint32_t> display_number(std::string_view device_name);
// "physical:{n}" for such a device name.
std::optional<std::string> physical_display_id(std::string_view device_name);

// The first monitor marked primary, else the first monitor; absent without monitors.
std::optional<MonitorRecord> primary_monitor(DisplayConfiguration& configuration);

// The physical monitors (not the engine's own virtual ones) as the headsets see them:
// {"height", "heightMm", "id", "main", "name", "width", "widthMm"}.
nlohmann::json list_physical_displays(DisplayConfiguration& configuration,
                                      std::span<const VirtualDisplayTarget> virtual_targets);

// The id of the display under the cursor: one of the engine's virtual displays, or a physical
// display id. `virtual_targets` is asked only when the cursor reached another monitor, so a
// resting cursor costs one position read and one monitor lookup.
std::optional<std::string>
display_under_cursor(DisplayConfiguration& configuration, CursorLookupCache& cache,
                     const std::function<std::vector<VirtualDisplayTarget>()>& virtual_targets);

} // namespace nolt
