#include "host/displays/rules.h"

#include "core/ids.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace nolt {

namespace {

bool within(std::int64_t value, std::int64_t low, std::int64_t high) {
    return value >= low && value <= high;
}

std::int64_t even_at_least_two(double value) {
    auto rounded = static_cast<std::int64_t>(std::round(value)); // halves away from zero
    rounded &= ~std::int64_t{1};
    return rounded < 3 ? 2 : rounded;
}

std::string_view id_prefix(SourceType source_type) {
    switch (source_type) {
    case SourceType::virtual_display:
        return "vd";
    case SourceType::existing:
        return "mirror";
    case SourceType::test:
        return "test";
    }
    return "vd";
}

} // namespace

std::expected<void, HostError> check_display_mode(std::int64_t width, std::int64_t height,
                                                  std::int64_t refresh_rate) {
    const bool size_ok = within(width, min_display_width, max_display_width) &&
                         within(height, min_display_height, max_display_height) && width % 2 == 0 &&
                         height % 2 == 0;
    if (!size_ok)
        return std::unexpected(
            HostError::bad_request(fmt::format("unsupported pixel size {}x{}", width, height)));
    if (!within(refresh_rate, min_refresh_rate, max_refresh_rate))
        return std::unexpected(
            HostError::bad_request(fmt::format("unsupported refresh rate {}", refresh_rate)));
    return {};
}

PixelSize mirror_size(std::int64_t monitor_width, std::int64_t monitor_height) {
    const double scale = std::clamp(3840.0 / static_cast<double>(monitor_width), 0.25, 1.0);
    return PixelSize{
        .width = even_at_least_two(static_cast<double>(monitor_width) * scale),
        .height = even_at_least_two(static_cast<double>(monitor_height) * scale),
    };
}

std::string new_display_id(SourceType source_type) {
    return fmt::format("{}-{}", id_prefix(source_type), new_uuid().substr(0, 8));
}

std::string display_name(const std::optional<std::string>& requested, SourceType source_type,
                         std::string_view base_name, std::uint32_t serial) {
    if (requested)
        return *requested;
    if (source_type == SourceType::test)
        return fmt::format("XR Test {} {}", base_name, serial);
    return fmt::format("XR {} {}", base_name, serial);
}

} // namespace nolt
