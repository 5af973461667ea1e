#pragma once
// Which monitor of the X screen a display driver's target shows. On Windows the system knows
// the path from an adapter's target to its desktop source; on X the driver stand-in records it
// in a text property of the root window, one line per target:
//   "{adapter low} {adapter high} {target id} {refresh rate} {monitor name}"
// A target is active while a RandR monitor of that name exists.

#include "platform/display_paths.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace nolt::x11 {

inline constexpr std::string_view display_targets_property = "_NOLT_DISPLAY_TARGETS";

struct DisplayTargetEntry {
    AdapterId adapter;
    std::uint32_t target_id = 0;
    std::uint32_t frequency = 0;
    std::string monitor_name;
};

std::string format_display_targets(std::span<const DisplayTargetEntry> entries);
// Lines that do not have the form above are skipped.
std::vector<DisplayTargetEntry> parse_display_targets(std::string_view text);

} // namespace nolt::x11
