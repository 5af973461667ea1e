#pragma once
// One picture in NV12, shared read-only by the source, the stream thread and the encoder.

#include "video/byte_buffer.h"

#include <cstdint>
#include <memory>

namespace nolt {

// Limited-range BT.709 NV12: the Y plane (width x height bytes, row after row), then one
// chroma row per two picture rows holding U (Cb) then V (Cr) for each 2 x 2 block.
// Black is Y 16, U 128, V 128.
struct VideoFrame {
    ByteBuffer nv12;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
};

using SharedFrame = std::shared_ptr<const VideoFrame>;

// Bytes of an NV12 picture: the luma plane plus one chroma row per started pair of rows
// (width x height x 3 / 2 for the even sizes that streams use).
constexpr std::uint64_t nv12_byte_size(std::uint64_t width, std::uint64_t height) {
    return width * height + width * ((height + 1) / 2);
}

// A picture as a source delivers it, with its capture time in microseconds since 1970.
struct CapturedFrame {
    SharedFrame frame;
    std::uint64_t capture_us = 0;
};

} // namespace nolt
