#pragma once
// The desktop layout that follows where the headset shows the displays: each display is
// placed beside, above or below the nearest display already placed, starting from the main
// one. Pure: positions in, positions out.

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace nolt {

// An arrangement item whose display is a monitor of the desktop.
struct ArrangedDisplay {
    std::string display_id;
    double x = 0.0; // centre in the headset's plane, growing to the right
    double y = 0.0; // growing upwards
    double w = 0.0;
    double h = 0.0;
    double pixel_width = 0.0;
    double pixel_height = 0.0;
    bool main = false;
};

using ArrangedPositions = std::map<std::string, std::pair<std::int32_t, std::int32_t>>;

// Pixels per arrangement unit: the median (the upper of the middle two) of pixel width / w
// over the displays with w above 0.01; 30 without any.
double arrangement_scale(const std::vector<ArrangedDisplay>& displays);

// Desktop positions by display id, the main display (the first marked main) at (0, 0).
// Empty when no display is marked main.
ArrangedPositions arrange_displays(const std::vector<ArrangedDisplay>& displays);

} // namespace nolt
