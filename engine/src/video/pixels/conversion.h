#pragma once
// Captured BGRA pixels to NV12, with bilinear scaling when the sizes differ.
//
// The arithmetic is fixed (integer BT.709, limited range) so every build and every machine
// produces the same bytes: the vectorised kernels are checked against the plain reference.

#include "video/video_frame.h"

#include <cstdint>
#include <span>

namespace nolt {

// Limited-range BT.709 from 8-bit RGB; >> 8 rounds toward minus infinity.
constexpr int rgb_to_y(int r, int g, int b) {
    return ((47 * r + 157 * g + 16 * b + 128) >> 8) + 16;
}
constexpr int rgb_to_u(int r, int g, int b) {
    return ((-26 * r - 86 * g + 112 * b + 128) >> 8) + 128;
}
constexpr int rgb_to_v(int r, int g, int b) {
    return ((112 * r - 102 * g - 10 * b + 128) >> 8) + 128;
}

// Source pixels are B, G, R, A (A ignored), `pitch` bytes from one row to the next.
struct BgraImage {
    std::span<const std::uint8_t> bytes;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::uint64_t pitch = 0;
};

// Writes `target.nv12` at the target's width and height. Nothing is written when the source
// is empty or shorter than its size says, or when the target buffer is smaller than
// nv12_byte_size of its size. Uses the fastest kernel this processor has.
void bgra_to_nv12(const BgraImage& source, VideoFrame& target);

// The same conversion written plainly, pixel by pixel: the definition of the output bytes.
void bgra_to_nv12_reference(const BgraImage& source, VideoFrame& target);

// reference: pixel by pixel as written above; rows: the fast structure with plain row
// kernels (what processors without AVX2 run); avx2 and avx512: the fast structure with
// vector kernels.
enum class ConversionKernel { reference, rows, avx2, avx512 };

bool conversion_kernel_supported(ConversionKernel kernel);
// For tests and benchmarks: a chosen kernel (which must be supported).
void bgra_to_nv12_with(ConversionKernel kernel, const BgraImage& source, VideoFrame& target);

} // namespace nolt
