#include "display/marker_layout.h"

#include "core/int32_from_double.h"

#include <fmt/format.h>
#include <qrencode.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

namespace nolt {

namespace {

struct QrCodeFreer {
    void operator()(QRcode* code) const { QRcode_free(code); }
};

} // namespace

std::vector<Marker> marker_layout(const MarkerMonitor& monitor) {
    if (!(monitor.width_mm > 50 && monitor.height_mm > 50) || monitor.width <= 0 ||
        monitor.height <= 0)
        return {};
    MarkerGeometry geometry{.display_number = monitor.display_number};
    geometry.px_per_mm = monitor.width / monitor.width_mm;
    geometry.code_size = nearest_int32(geometry.px_per_mm * 80);
    geometry.quiet_zone = nearest_int32(geometry.code_size * 0.16);
    geometry.window_size = geometry.code_size + 2 * geometry.quiet_zone;
    if (geometry.window_size * 2.2 >= std::min(monitor.width, monitor.height))
        return {};
    geometry.centre_x = monitor.width * 0.5 + monitor.left;
    geometry.centre_y = monitor.height * 0.5 + monitor.top;

    const std::int32_t right = monitor.left + monitor.width - geometry.window_size;
    const std::int32_t bottom = monitor.top + monitor.height - geometry.window_size;
    struct Corner {
        char letter;
        std::int32_t left;
        std::int32_t top;
    };
    const Corner corners[] = {{'A', monitor.left, monitor.top},
                              {'B', right, monitor.top},
                              {'C', monitor.left, bottom},
                              {'D', right, bottom}};
    std::vector<Marker> markers;
    for (const Corner& corner : corners) {
        if (auto marker = marker_qr(geometry, corner.letter, corner.left, corner.top))
            markers.push_back(std::move(*marker));
    }
    return markers;
}

std::optional<Marker> marker_qr(const MarkerGeometry& geometry, char corner,
                                std::int32_t window_left, std::int32_t window_top) {
    Marker marker;
    marker.data = fmt::format("X{}{}", geometry.display_number, corner);
    marker.display_id = fmt::format("physical:{}", geometry.display_number);
    std::unique_ptr<QRcode, QrCodeFreer> code(
        QRcode_encodeString(marker.data.c_str(), 0, QR_ECLEVEL_H, QR_MODE_8, 1));
    if (!code || code->width <= 0)
        return std::nullopt;
    marker.module_count = static_cast<std::uint32_t>(code->width);
    const std::size_t cells = marker.module_count * marker.module_count;
    marker.modules.resize(cells);
    for (std::size_t i = 0; i < cells; ++i)
        marker.modules[i] = code->data[i] & 1; // bit 0 is the module's colour
    marker.window_left = window_left;
    marker.window_top = window_top;
    marker.window_size = geometry.window_size;
    marker.quiet_zone = geometry.quiet_zone;
    marker.code_size = geometry.code_size;
    const double half = geometry.window_size * 0.5;
    marker.x_m = (window_left + half - geometry.centre_x) / geometry.px_per_mm;
    marker.y_m = -(window_top + half - geometry.centre_y) / geometry.px_per_mm;
    return marker;
}

nlohmann::json marker_json(const Marker& marker) {
    return {{"data", marker.data},
            {"displayId", marker.display_id},
            {"xM", marker.x_m},
            {"yM", marker.y_m}};
}

} // namespace nolt
