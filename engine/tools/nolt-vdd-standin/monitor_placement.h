#pragma once
// Where a new monitor goes on the X screen: the first free place, in reading order, at the
// top-left corner of the screen or next to (right of, below) a monitor, inside the largest
// screen the server allows. Pure.

#include <cstdint>
#include <optional>
#include <span>

namespace nolt::standin {

struct Rect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
};

std::optional<Rect> place_monitor(std::span<const Rect> monitors, std::int32_t width,
                                  std::int32_t height, std::int32_t max_width,
                                  std::int32_t max_height);

} // namespace nolt::standin
