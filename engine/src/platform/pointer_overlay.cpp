#include "platform/pointer_overlay.h"

#include <algorithm>

namespace nolt {

namespace {

// d * (255 - a) / 255 rounded to nearest, exact for every 8-bit d and a.
constexpr std::uint32_t scaled_by_inverse_alpha(std::uint32_t d, std::uint32_t a) {
    const std::uint32_t t = d * (255 - a) + 128;
    return (t + (t >> 8)) >> 8;
}

constexpr std::uint8_t blended(std::uint32_t source, std::uint32_t target, std::uint32_t alpha) {
    return static_cast<std::uint8_t>(
        std::min<std::uint32_t>(source + scaled_by_inverse_alpha(target, alpha), 255));
}

bool has_pixels(const PointerImage& pointer) {
    return pointer.width > 0 && pointer.height > 0 &&
           pointer.argb.size() ==
               static_cast<std::size_t>(pointer.width) * static_cast<std::size_t>(pointer.height);
}

} // namespace

PointerBounds pointer_bounds(const PointerImage& pointer, std::int64_t x, std::int64_t y) {
    if (!has_pixels(pointer))
        return {x, y, x, y};
    const std::int64_t left = x - pointer.hot_x;
    const std::int64_t top = y - pointer.hot_y;
    return {left, top, left + pointer.width, top + pointer.height};
}

bool overlaps(const PointerBounds& bounds, std::int64_t left, std::int64_t top, std::int64_t width,
              std::int64_t height) {
    return bounds.left < bounds.right && bounds.top < bounds.bottom && width > 0 && height > 0 &&
           bounds.left < left + width && left < bounds.right && bounds.top < top + height &&
           top < bounds.bottom;
}

void draw_pointer(BgrxPixels picture, const PointerImage& pointer, std::int64_t x, std::int64_t y) {
    if (!has_pixels(pointer) || picture.width <= 0 || picture.height <= 0 ||
        picture.pitch < picture.width * 4 ||
        static_cast<std::int64_t>(picture.bytes.size()) <
            picture.pitch * (picture.height - 1) + picture.width * 4)
        return;
    const PointerBounds bounds = pointer_bounds(pointer, x, y);
    const std::int64_t first_row = std::max<std::int64_t>(bounds.top, 0);
    const std::int64_t end_row = std::min(bounds.bottom, picture.height);
    const std::int64_t first_column = std::max<std::int64_t>(bounds.left, 0);
    const std::int64_t end_column = std::min(bounds.right, picture.width);
    for (std::int64_t row = first_row; row < end_row; ++row) {
        const std::int64_t source_row = (row - bounds.top) * pointer.width;
        std::uint8_t* target = picture.bytes.data() + row * picture.pitch;
        for (std::int64_t column = first_column; column < end_column; ++column) {
            const std::uint32_t pixel =
                pointer.argb[static_cast<std::size_t>(source_row + column - bounds.left)];
            const std::uint32_t alpha = pixel >> 24;
            std::uint8_t* p = target + column * 4;
            if (alpha == 255) {
                p[0] = static_cast<std::uint8_t>(pixel);
                p[1] = static_cast<std::uint8_t>(pixel >> 8);
                p[2] = static_cast<std::uint8_t>(pixel >> 16);
                continue;
            }
            if (pixel == 0)
                continue;
            p[0] = blended(pixel & 0xFF, p[0], alpha);
            p[1] = blended((pixel >> 8) & 0xFF, p[1], alpha);
            p[2] = blended((pixel >> 16) & 0xFF, p[2], alpha);
        }
    }
}

} // namespace nolt
