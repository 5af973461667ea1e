#pragma once
// The flags byte handed to the sink with every access unit and sent in the video record.

#include <cstdint>

namespace nolt::frame_flags {

// The unit holds an IDR (H.264) or IRAP (HEVC) picture.
inline constexpr std::uint8_t keyframe = 1;
// The unit carries the parameter sets; only set together with `keyframe`.
inline constexpr std::uint8_t parameter_sets = 2;
// The unit re-encodes a picture already delivered, because no new picture came.
inline constexpr std::uint8_t repeat = 4;

} // namespace nolt::frame_flags
