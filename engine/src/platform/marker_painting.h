#pragma once
// What a marker window draws and where a click closes the markers, in window pixels. Pure.

#include "platform/marker_windows.h"

#include <cstdint>
#include <vector>

namespace nolt {

// A filled rectangle, right and bottom edges exclusive.
struct PixelRect {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;
    bool operator==(const PixelRect&) const = default;
};

// One rectangle per run of dark modules in a row, in window pixels.
std::vector<PixelRect> marker_dark_runs(const Marker& marker);

struct PixelLine {
    std::int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool operator==(const PixelLine&) const = default;
};

// The close cross in the window's top right corner.
struct CloseCross {
    std::int32_t span = 0;  // s: side of the square the cross and its click area cover
    std::int32_t inset = 0; // i
    std::int32_t pen_width = 0;
    PixelLine first;
    PixelLine second;
};

CloseCross close_cross(const Marker& marker);

// A left-button release at (x, y) in window pixels closes the markers.
bool hits_close_cross(const Marker& marker, std::int32_t x, std::int32_t y);

} // namespace nolt
