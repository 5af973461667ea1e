#pragma once
// The video codecs a stream can use; the number is what the headset protocol carries.

#include <cstdint>
#include <string_view>

namespace nolt {

enum class Codec : std::uint8_t {
    h264 = 0,
    hevc = 1,
};

// "h264" or "hevc".
constexpr std::string_view codec_name(Codec codec) {
    return codec == Codec::hevc ? "hevc" : "h264";
}

} // namespace nolt
