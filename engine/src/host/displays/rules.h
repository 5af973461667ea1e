#pragma once
// The fixed rules for a display's size, refresh rate, id and name. Pure: no state, no I/O.

#include "core/control.h"
#include "core/error.h"
#include "core/source_type.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace nolt {

inline constexpr std::int64_t min_display_width = 640;
inline constexpr std::int64_t max_display_width = 5120;
inline constexpr std::int64_t min_display_height = 360;
inline constexpr std::int64_t max_display_height = 2880;
inline constexpr std::int64_t min_refresh_rate = 1;
inline constexpr std::int64_t max_refresh_rate = 120;
inline constexpr std::int64_t default_refresh_rate = 60;

// Size first ("unsupported pixel size {}x{}"), then refresh ("unsupported refresh rate {}").
std::expected<void, HostError> check_display_mode(std::int64_t width, std::int64_t height,
                                                  std::int64_t refresh_rate);

// The size a mirror of a W x H main monitor gets: scaled down to at most 3840 wide (never
// below a quarter), each side rounded, made even, and at least 2. W must be above 0.
PixelSize mirror_size(std::int64_t monitor_width, std::int64_t monitor_height);

// "vd", "mirror" or "test", a hyphen and eight random hexadecimal digits.
std::string new_display_id(SourceType source_type);

// The requested name unchanged (an empty one too); else "XR {base} {serial}", where a test
// display's base is "Test {base}".
std::string display_name(const std::optional<std::string>& requested, SourceType source_type,
                         std::string_view base_name, std::uint32_t serial);

} // namespace nolt
