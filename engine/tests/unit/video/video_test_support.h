#pragma once
// Helpers shared by the video tests: pictures and BGRA images filled with known content.

#include "video/pixels/conversion.h"
#include "video/video_frame.h"

#include <cstdint>
#include <random>
#include <vector>

namespace nolt::test {

inline VideoFrame blank_frame(std::uint64_t width, std::uint64_t height, std::uint8_t fill = 0) {
    VideoFrame frame{ByteBuffer(nv12_byte_size(width, height)), width, height};
    std::fill(frame.nv12.begin(), frame.nv12.end(), fill);
    return frame;
}

// A BGRA image with `pitch` bytes per row (padding filled too), kept alive with its view.
struct OwnedBgra {
    std::vector<std::uint8_t> bytes;
    BgraImage image;
};

inline OwnedBgra random_bgra(std::uint64_t width, std::uint64_t height, std::uint64_t pitch,
                             std::uint32_t seed) {
    OwnedBgra owned;
    owned.bytes.resize(pitch * (height - 1) + 4 * width);
    std::mt19937 random(seed);
    for (auto& byte : owned.bytes)
        byte = static_cast<std::uint8_t>(random());
    owned.image = {owned.bytes, width, height, pitch};
    return owned;
}

// Smooth gradients with some noise: a picture that looks like a picture, different per frame.
inline OwnedBgra gradient_bgra(std::uint64_t width, std::uint64_t height, std::uint32_t frame) {
    OwnedBgra owned;
    owned.bytes.resize(4 * width * height);
    std::mt19937 random(frame);
    for (std::uint64_t y = 0; y < height; ++y) {
        for (std::uint64_t x = 0; x < width; ++x) {
            std::uint8_t* p = owned.bytes.data() + 4 * (y * width + x);
            p[0] = static_cast<std::uint8_t>((x * 255 / width + frame * 7) & 0xFF);
            p[1] = static_cast<std::uint8_t>((y * 255 / height) ^ (random() & 0x0F));
            p[2] = static_cast<std::uint8_t>(((x + y) * 3 + frame * 40) & 0xFF);
            p[3] = 255;
        }
    }
    owned.image = {owned.bytes, width, height, 4 * width};
    return owned;
}

} // namespace nolt::test
