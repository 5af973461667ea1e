#pragma once
// Wall-clock time in the form the wire carries.

#include "platform/clock.h"

#include <chrono>
#include <cstdint>

namespace nolt {

// Whole microseconds since 1970-01-01; 0 when the clock reads earlier.
inline std::uint64_t now_unix_micros(const Clock& clock) {
    const auto since_epoch = clock.wall_now().time_since_epoch();
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(since_epoch).count();
    return micros < 0 ? 0 : static_cast<std::uint64_t>(micros);
}

} // namespace nolt
