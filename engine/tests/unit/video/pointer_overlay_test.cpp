/*
 * Tests the pointer overlay. draw_pointer blends a premultiplied ARGB pointer image onto a BGRX
 * picture, placing the image by its hot spot and clipping it at the picture's edges.
 * pointer_bounds and overlaps give the pointer's rectangle and test it against a monitor
 * rectangle. The Picture helper pads every row, so pitch or clipping mistakes show up in the
 * padding bytes. solid_pointer builds uniform images, and reference_blend computes each expected
 * channel value. The tests cover the exact blend for every alpha and picture value, placement and
 * clipping, inputs that must be left alone, and the edges of bounds and overlap.
 */
#include "platform/pointer_overlay.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace nolt {
namespace {

// A picture of width x height pixels whose bytes all hold `fill`, rows padded by 8 bytes.
struct Picture {
    // The pitch is w * 4 + 8, so each row ends in 8 padding bytes. For example, width 5 gives
    // pitch 28, with bytes 20 to 27 of every row as padding, which is what the clipping test
    // checks stays zero.
    Picture(std::int64_t w, std::int64_t h, std::uint8_t fill)
        : width(w), height(h), pitch(w * 4 + 8), bytes(static_cast<std::size_t>(pitch * h), fill) {}
    // Wraps the buffer with its size and pitch, so anything draw_pointer writes lands in `bytes`
    // and can be read back through at().
    BgrxPixels pixels() { return {bytes, width, height, pitch}; }
    // Pixel (x, y) starts y rows of pitch bytes in, then 4 bytes per pixel. The tests read byte 0
    // as blue, 1 as green, 2 as red and 3 as the X byte.
    const std::uint8_t* at(std::int64_t x, std::int64_t y) const {
        return bytes.data() + y * pitch + x * 4;
    }
    std::int64_t width;
    std::int64_t height;
    std::int64_t pitch;
    std::vector<std::uint8_t> bytes;
};

// The product w * h is taken in size_t, so even large 32-bit sizes do not overflow before the
// vector is sized.
PointerImage solid_pointer(std::int32_t w, std::int32_t h, std::int32_t hot_x, std::int32_t hot_y,
                           std::uint32_t argb) {
    return {w, h, hot_x, hot_y, std::vector<std::uint32_t>(static_cast<std::size_t>(w) * h, argb)};
}

// The definition, written plainly: pointer + picture * (255 - alpha) / 255, rounded, at most 255.
std::uint8_t reference_blend(std::uint32_t source, std::uint32_t target, std::uint32_t alpha) {
    // Adding 127 before dividing by 255 rounds to nearest. For example, target 100 at alpha 0x80
    // keeps (100 * 127 + 127) / 255 = 50, so a source of 0x40 gives 0x40 + 50, as in the
    // overbright case list. The clamp matters when colour exceeds alpha: source 255 over target
    // 255 at alpha 0 would be 510.
    const std::uint32_t value = source + (target * (255 - alpha) + 127) / 255;
    return static_cast<std::uint8_t>(value > 255 ? 255 : value);
}

// 256 alphas times 256 picture values checks every pair on every channel, 65536 per channel.
TEST(PointerOverlay, BlendsEveryChannelAsTheDefinitionSays) {
    // Every alpha against every picture value, with a colour part that stays premultiplied.
    for (std::uint32_t alpha = 0; alpha < 256; ++alpha) {
        Picture picture(256, 1, 0);
        // Pixel d holds blue d, green 255 - d and red d / 2, so the three channels see different
        // values and a swapped channel would fail.
        for (std::uint32_t d = 0; d < 256; ++d) {
            auto* p = picture.bytes.data() + d * 4;
            p[0] = static_cast<std::uint8_t>(d);
            p[1] = static_cast<std::uint8_t>(255 - d);
            p[2] = static_cast<std::uint8_t>(d / 2);
            p[3] = 0x5A;
        }
        // Each colour part is at most alpha, which keeps the pointer pixel a valid premultiplied
        // colour.
        const std::uint32_t r = alpha / 2;
        const std::uint32_t g = alpha / 3;
        const std::uint32_t b = alpha;
        // Packs alpha in bits 24-31, red in 16-23, green in 8-15 and blue in 0-7.
        PointerImage pointer = solid_pointer(256, 1, 0, 0, alpha << 24 | r << 16 | g << 8 | b);
        draw_pointer(picture.pixels(), pointer, 0, 0);
        for (std::uint32_t d = 0; d < 256; ++d) {
            const auto* p = picture.at(d, 0);
            ASSERT_EQ(p[0], reference_blend(b, d, alpha)) << alpha << " " << d;
            ASSERT_EQ(p[1], reference_blend(g, 255 - d, alpha)) << alpha << " " << d;
            ASSERT_EQ(p[2], reference_blend(r, d / 2, alpha)) << alpha << " " << d;
            ASSERT_EQ(p[3], 0x5A); // the X byte is not the pointer's
        }
    }
}

// Each case is drawn on a 1 x 1 picture of value 100 with the pointer at the origin, so only the
// blend is under test.
TEST(PointerOverlay, OpaqueTransparentAndOverbrightPixels) {
    const struct {
        std::uint32_t argb;
        std::uint8_t b, g, r;
    } cases[] = {
        {0xFF102030, 0x30, 0x20, 0x10}, // opaque: the pointer's colour
        {0x00000000, 100, 100, 100},    // transparent: the picture
        {0x80404040, 0x40 + 50, 0x40 + 50, 0x40 + 50},
        {0x00FFFFFF, 255, 255, 255}, // colour without alpha adds, held at 255
    };
    for (const auto& c : cases) {
        Picture picture(1, 1, 100);
        draw_pointer(picture.pixels(), solid_pointer(1, 1, 0, 0, c.argb), 0, 0);
        const auto* p = picture.at(0, 0);
        EXPECT_EQ((std::vector<int>{p[0], p[1], p[2]}), (std::vector<int>{c.b, c.g, c.r}))
            << std::hex << c.argb;
    }
}

// With hot spot (1, 1), the image's top-left pixel lands at (x - 1, y - 1). The places put the
// image fully inside, across each edge, and wholly outside, as with (7, 1), (2, 6) and (-3, -3).
TEST(PointerOverlay, HotSpotPlacesTheImageAndEdgesClipIt) {
    // A 3 x 2 image whose pixels are numbered, so a shifted row or column shows.
    PointerImage pointer{3, 2, 1, 1, {}};
    for (std::uint32_t i = 0; i < 6; ++i)
        pointer.argb.push_back(0xFF000000 | (i + 1));
    const struct {
        std::int64_t x, y;
    } places[] = {{1, 1}, {0, 0}, {4, 3}, {5, 4}, {-1, 2}, {2, -0}, {7, 1}, {2, 6}, {-3, -3}};
    for (const auto& place : places) {
        Picture picture(5, 4, 0);
        draw_pointer(picture.pixels(), pointer, place.x, place.y);
        for (std::int64_t y = 0; y < 4; ++y) {
            for (std::int64_t x = 0; x < 5; ++x) {
                // (ix, iy) is the image pixel over picture pixel (x, y). For place (4, 3), pixel
                // (4, 3) gives ix 1 and iy 1, so the expected value is 1 * 3 + 1 + 1 = 5.
                const std::int64_t ix = x - (place.x - 1);
                const std::int64_t iy = y - (place.y - 1);
                const bool covered = ix >= 0 && ix < 3 && iy >= 0 && iy < 2;
                const int expected = covered ? static_cast<int>(iy * 3 + ix + 1) : 0;
                EXPECT_EQ(picture.at(x, y)[0], expected)
                    << "at " << x << "," << y << " pointer " << place.x << "," << place.y;
            }
        }
        // The padding after each row is never written.
        for (std::int64_t y = 0; y < 4; ++y)
            for (std::int64_t i = 20; i < picture.pitch; ++i)
                EXPECT_EQ(picture.bytes[static_cast<std::size_t>(y * picture.pitch + i)], 0);
    }
}

// All three draws must leave the picture untouched: an image with one pixel fewer than w * h, a
// default image, and a pixel view too short for its height and pitch.
TEST(PointerOverlay, MalformedImagesAndPicturesAreLeftAlone) {
    PointerImage short_image = solid_pointer(4, 4, 0, 0, 0xFFFFFFFF);
    short_image.argb.pop_back();
    Picture picture(4, 4, 7);
    draw_pointer(picture.pixels(), short_image, 0, 0);
    draw_pointer(picture.pixels(), PointerImage{}, 0, 0);
    BgrxPixels truncated = picture.pixels();
    // Removing 9 bytes takes the last row's 8 padding bytes and one byte of its final pixel, so
    // that row no longer fits.
    truncated.bytes = truncated.bytes.first(truncated.bytes.size() - 9);
    draw_pointer(truncated, solid_pointer(4, 4, 0, 0, 0xFFFFFFFF), 0, 0);
    EXPECT_EQ(picture.bytes, std::vector<std::uint8_t>(picture.bytes.size(), 7));
}

TEST(PointerOverlay, BoundsAndOverlap) {
    const PointerImage pointer = solid_pointer(16, 24, 4, 2, 0xFF000000);
    // Bounds are the point minus the hot spot, extended by the image size. Left is 100 - 4 = 96
    // and top is 50 - 2 = 48; right is 96 + 16 = 112 and bottom is 48 + 24 = 72. An empty image
    // yields a zero-size rectangle at the point.
    EXPECT_EQ(pointer_bounds(pointer, 100, 50), (PointerBounds{96, 48, 112, 72}));
    EXPECT_EQ(pointer_bounds(PointerImage{}, 100, 50), (PointerBounds{100, 50, 100, 50}));

    // The cases treat right and bottom as exclusive: a monitor ending at x 96 misses, while one
    // holding pixel (111, 71) overlaps.
    const PointerBounds bounds{96, 48, 112, 72};
    const struct {
        std::int64_t left, top, width, height;
        bool overlap;
    } cases[] = {
        {0, 0, 97, 49, true},      // its top-left pixel
        {0, 0, 96, 100, false},    // ends just left of it
        {111, 71, 10, 10, true},   // its bottom-right pixel
        {112, 0, 10, 100, false},  // starts just right of it
        {0, 72, 200, 10, false},   // starts just below it
        {100, 60, 0, 10, false},   // an empty monitor
        {-50, -50, 500, 500, true} // holds it whole
    };
    for (const auto& c : cases)
        EXPECT_EQ(overlaps(bounds, c.left, c.top, c.width, c.height), c.overlap)
            << c.left << "," << c.top << " " << c.width << "x" << c.height;
    // A zero-size rectangle overlaps nothing, even when it lies inside the monitor.
    EXPECT_FALSE(overlaps(pointer_bounds(PointerImage{}, 5, 5), 0, 0, 10, 10));
}

} // namespace
} // namespace nolt
