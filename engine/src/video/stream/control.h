#pragma once
// Messages from the server to a running stream thread.

#include <cstdint>
#include <variant>

namespace nolt {

namespace stream_control {

// Make a key frame soon: from the next picture, or from the last one after 40 ms.
struct RequestKeyframe {};

// New pause state, frame-rate cap, bit rate and encode size.
struct SetParams {
    bool paused = false;
    std::uint64_t max_fps = 0;
    std::uint64_t bitrate_kbps = 0;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
};

// End the thread without calling back.
struct Stop {};

} // namespace stream_control

using StreamControl =
    std::variant<stream_control::RequestKeyframe, stream_control::SetParams, stream_control::Stop>;

} // namespace nolt
