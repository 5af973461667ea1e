#pragma once
// Where the alignment markers go on a monitor, their QR codes and descriptions, and the
// geometry their windows draw and hit-test. Pure: no windows, no system calls.

#include "platform/marker_windows.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <vector>

namespace nolt {

struct MarkerMonitor {
    double width_mm = 0.0;
    double height_mm = 0.0;
    std::uint32_t display_number = 0;
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
};

// The four corner markers A, B, C, D of a monitor, or none when it is too small or of unknown
// size (a corner whose QR code cannot be built is left out).
std::vector<Marker> marker_layout(const MarkerMonitor& monitor);

// The values marker_qr needs of the monitor's layout.
struct MarkerGeometry {
    std::uint32_t display_number = 0;
    double px_per_mm = 0.0;
    double centre_x = 0.0;
    double centre_y = 0.0;
    std::int32_t window_size = 0;
    std::int32_t quiet_zone = 0;
    std::int32_t code_size = 0;
};

// One corner's marker at the given window position; none when the QR code cannot be built.
std::optional<Marker> marker_qr(const MarkerGeometry& geometry, char corner,
                                std::int32_t window_left, std::int32_t window_top);

// {"data", "displayId", "xM", "yM"}
nlohmann::json marker_json(const Marker& marker);

} // namespace nolt
