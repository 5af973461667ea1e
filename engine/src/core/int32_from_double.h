#pragma once
// Pixel positions worked out in floating point become 32-bit integers the same way everywhere:
// saturated, and a non-number as 0, so no input can make the conversion undefined.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace nolt {

// Toward zero.
inline std::int32_t truncate_int32(double value) {
    if (std::isnan(value))
        return 0;
    constexpr double low = std::numeric_limits<std::int32_t>::min();
    constexpr double high = std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(std::clamp(std::trunc(value), low, high));
}

// Nearest, halves away from zero (std::round).
inline std::int32_t nearest_int32(double value) {
    return truncate_int32(std::round(value));
}

} // namespace nolt
