/*
 * Finds a place for a new monitor that overlaps none of the existing ones. The candidate top-left
 * corners are all combinations of 0 and each monitor's right and bottom edges, tried from the top
 * row down and left to right within a row. The first candidate that fits within max_width by
 * max_height wins; when none does, the result is nullopt.
 */
#include "monitor_placement.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace nolt::standin {

namespace {

// Edges are half-open, so touching is not overlapping: a at x 0 with width 1920 and b at x 1920 do
// not overlap.
bool overlaps(const Rect& a, const Rect& b) {
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height &&
           b.y < a.y + a.height;
}

} // namespace

std::optional<Rect> place_monitor(std::span<const Rect> monitors, std::int32_t width,
                                  std::int32_t height, std::int32_t max_width,
                                  std::int32_t max_height) {
    std::vector<std::int32_t> xs{0};
    std::vector<std::int32_t> ys{0};
    for (const auto& m : monitors) {
        xs.push_back(m.x + m.width);
        ys.push_back(m.y + m.height);
    }
    std::vector<std::pair<std::int32_t, std::int32_t>> corners;
    for (auto y : ys)
        for (auto x : xs)
            corners.emplace_back(y, x);
    std::ranges::sort(corners);
    for (const auto& [y, x] : corners) {
        const Rect candidate{x, y, width, height};
        // Sums are done in 64 bits to avoid overflow. For example, with one monitor
        // {0,0,1920,1080} and a 1280x720 request in 4096x4096, (0,0) overlaps and (1920,0) is
        // chosen.
        if (x < 0 || y < 0 || std::int64_t{x} + width > max_width ||
            std::int64_t{y} + height > max_height)
            continue;
        if (std::ranges::none_of(monitors, [&](const Rect& m) { return overlaps(m, candidate); }))
            return candidate;
    }
    return std::nullopt;
}

} // namespace nolt::standin
