#include "platform/marker_painting.h"

#include "core/int32_from_double.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace nolt {

namespace {

std::int32_t cross_span(const Marker& marker) {
    std::int32_t s = std::max(truncate_int32(0.9 * marker.quiet_zone), 18);
    return std::min(s, marker.window_size);
}

} // namespace

std::vector<PixelRect> marker_dark_runs(const Marker& marker) {
    const std::int64_t n = marker.module_count;
    if (n == 0 || marker.modules.size() < static_cast<std::size_t>(n * n))
        return {};
    auto edge = [&](std::int64_t k) {
        return static_cast<std::int32_t>(marker.quiet_zone + (k * marker.code_size + n / 2) / n);
    };
    std::vector<PixelRect> runs;
    for (std::int64_t row = 0; row < n; ++row) {
        const std::uint8_t* cells = marker.modules.data() + row * n;
        std::int64_t column = 0;
        while (column < n) {
            if (cells[column] == 0) {
                ++column;
                continue;
            }
            const std::int64_t start = column;
            while (column < n && cells[column] != 0)
                ++column;
            runs.push_back({edge(start), edge(row), edge(column), edge(row + 1)});
        }
    }
    return runs;
}

CloseCross close_cross(const Marker& marker) {
    CloseCross cross;
    const std::int32_t s = cross_span(marker);
    const std::int32_t i = truncate_int32(0.28 * s);
    const std::int32_t w = marker.window_size;
    cross.span = s;
    cross.inset = i;
    cross.pen_width = std::max(s / 9, 2);
    cross.first = {w - s + i, i, w - i, s - i};
    cross.second = {w - i, i, w - s + i, s - i};
    return cross;
}

bool hits_close_cross(const Marker& marker, std::int32_t x, std::int32_t y) {
    const std::int32_t s = cross_span(marker);
    return x >= marker.window_size - s && y <= s;
}

} // namespace nolt
