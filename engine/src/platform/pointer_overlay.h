#pragma once
// The mouse pointer drawn into a captured picture, as the system's own capture does when its
// cursor capture is on. Pure: the pixels come from the platform, the blending is here.

#include <cstdint>
#include <span>
#include <vector>

namespace nolt {

// A pointer image: premultiplied-alpha pixels, 0xAARRGGBB, row after row, and the hot spot (the
// pixel that lies on the pointer's position).
struct PointerImage {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t hot_x = 0;
    std::int32_t hot_y = 0;
    std::vector<std::uint32_t> argb;
};

// B, G, R, X pixels that can be written, `pitch` bytes from one row to the next.
struct BgrxPixels {
    std::span<std::uint8_t> bytes;
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::int64_t pitch = 0;
};

// A rectangle in the picture's (or the screen's) pixels; right and bottom edges exclusive.
struct PointerBounds {
    std::int64_t left = 0;
    std::int64_t top = 0;
    std::int64_t right = 0;
    std::int64_t bottom = 0;
    bool operator==(const PointerBounds&) const = default;
};

// Where the image covers with its hot spot at (x, y); empty for an empty image.
PointerBounds pointer_bounds(const PointerImage& pointer, std::int64_t x, std::int64_t y);

// Whether the bounds share a pixel with the rectangle (left, top, width, height).
bool overlaps(const PointerBounds& bounds, std::int64_t left, std::int64_t top, std::int64_t width,
              std::int64_t height);

// Blends the pointer over the picture with its hot spot at (x, y) of the picture: each channel
// becomes pointer + picture * (255 - alpha) / 255, rounded to nearest and held at 255. The X
// byte is left as it is; pixels outside the picture, and an image whose pixel count does not
// match its size, are left alone.
void draw_pointer(BgrxPixels picture, const PointerImage& pointer, std::int64_t x, std::int64_t y);

} // namespace nolt
