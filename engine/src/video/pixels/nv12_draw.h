#pragma once
// Drawing on NV12 pictures: filled rectangles and a small digit font.

#include "video/video_frame.h"

#include <cstdint>
#include <string_view>

namespace nolt {

// Y | U << 8 | V << 16.
using YuvColour = std::uint32_t;

constexpr YuvColour yuv_colour(std::uint8_t y, std::uint8_t u, std::uint8_t v) {
    return YuvColour{y} | YuvColour{u} << 8 | YuvColour{v} << 16;
}

// Fills the rectangle, clipped to the picture; chroma covers every block a drawn row touches.
void fill_rect(VideoFrame& picture, std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h,
               YuvColour colour);

// Text in the 5 x 7 font, each dot a 6 x 6 square, one 36-pixel cell per character
// (characters without a glyph stay empty).
void draw_text(VideoFrame& picture, std::string_view utf8, std::int64_t x, std::int64_t y,
               YuvColour colour);

// Pixels per dot of the font and per character cell.
inline constexpr std::int64_t font_dot = 6;
inline constexpr std::int64_t font_cell = 36;

} // namespace nolt
