/*
 * Draws into NV12 pictures in place. fill_rect writes a clipped rectangle's luma bytes and the
 * interleaved U, V pair of every 2 x 2 chroma block the rectangle touches. draw_text decodes UTF-8
 * and draws each lit dot of a 5 x 7 glyph as a font_dot square through fill_rect. The luma plane
 * is width * height bytes, and the chroma rows follow it.
 */
#include "video/pixels/nv12_draw.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

namespace nolt {

namespace {

struct Glyph {
    char32_t character;
    std::array<std::uint8_t, 7> rows; // top to bottom; 0x10 is the leftmost column
};

constexpr std::array<Glyph, 14> font{{
    {U'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}},
    {U'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {U'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}},
    {U'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {U'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}},
    {U'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {U'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}},
    {U'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {U'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}},
    {U'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {U'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}},
    {U':', {0x00, 0x04, 0x04, 0x00, 0x04, 0x04, 0x00}},
    {U'#', {0x0A, 0x0A, 0x1F, 0x0A, 0x1F, 0x0A, 0x0A}},
    {U'x', {0x00, 0x00, 0x11, 0x0A, 0x04, 0x0A, 0x11}},
}};

// Linear search through the glyph table; any character without a glyph gets null, and draw_text
// leaves its cell blank.
const Glyph* find_glyph(char32_t character) {
    for (const Glyph& glyph : font) {
        if (glyph.character == character)
            return &glyph;
    }
    return nullptr;
}

// Splits UTF-8 into characters; a malformed byte counts as one character of its own.
class Utf8Reader {
  public:
    explicit Utf8Reader(std::string_view text) : text_(text) {}

    std::optional<char32_t> next() {
        if (pos_ >= text_.size())
            return std::nullopt;
        const auto lead = static_cast<unsigned char>(text_[pos_]);
        // The lead byte sets the number of continuation bytes: 0xxxxxxx takes none, 110xxxxx one,
        // 1110xxxx two, 11110xxx three, and anything else is malformed.
        const int extra = lead < 0x80             ? 0
                          : (lead & 0xE0) == 0xC0 ? 1
                          : (lead & 0xF0) == 0xE0 ? 2
                          : (lead & 0xF8) == 0xF0 ? 3
                                                  : -1;
        // A sequence that would run past the end of the text is malformed too.
        if (extra < 0 || pos_ + static_cast<std::size_t>(extra) >= text_.size())
            return invalid();
        // 0x3F >> extra keeps the lead's payload bits: 5 for two-byte sequences, 4 for three, 3
        // for four.
        char32_t value = extra == 0 ? lead : lead & (0x3F >> extra);
        for (int i = 1; i <= extra; ++i) {
            const auto byte = static_cast<unsigned char>(text_[pos_ + i]);
            if ((byte & 0xC0) != 0x80)
                return invalid();
            value = value << 6 | (byte & 0x3F);
        }
        pos_ += 1 + static_cast<std::size_t>(extra);
        return value;
    }

  private:
    std::string_view text_;
    std::size_t pos_ = 0;

    // Steps over only the offending byte, so reading resumes at the next one. It yields U+FFFD,
    // which has no glyph.
    char32_t invalid() {
        ++pos_;
        return 0xFFFD;
    }
};

} // namespace

void fill_rect(VideoFrame& picture, std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h,
               YuvColour colour) {
    const auto width = static_cast<std::int64_t>(picture.width);
    const auto height = static_cast<std::int64_t>(picture.height);
    // Clamping both edges clips the rectangle to the picture; if no area is left, including for
    // negative w or h, nothing is drawn.
    const std::int64_t x0 = std::clamp<std::int64_t>(x, 0, width);
    const std::int64_t x1 = std::clamp<std::int64_t>(x + w, 0, width);
    const std::int64_t y0 = std::clamp<std::int64_t>(y, 0, height);
    const std::int64_t y1 = std::clamp<std::int64_t>(y + h, 0, height);
    if (x0 >= x1 || y0 >= y1)
        return;

    const auto luma_value = static_cast<std::uint8_t>(colour & 0xFF);
    const auto u = static_cast<std::uint8_t>(colour >> 8 & 0xFF);
    const auto v = static_cast<std::uint8_t>(colour >> 16 & 0xFF);
    std::uint8_t* luma = picture.nv12.data();
    for (std::int64_t row = y0; row < y1; ++row) {
        std::memset(luma + row * width + x0, luma_value, static_cast<std::size_t>(x1 - x0));
    }

    // Every chroma row and pair a drawn pixel touches, kept inside the chroma plane.
    const std::int64_t chroma_rows = (height + 1) / 2;
    const std::int64_t pairs = width / 2;
    // x1 - x1 / 2 rounds x1 / 2 up, so a half-covered block counts: x = 3, w = 2 gives x0 = 3, x1
    // = 5, and pairs 1 and 2 get coloured.
    const std::int64_t row_end = std::min(y1 - y1 / 2, chroma_rows);
    const std::int64_t pair_end = std::min(x1 - x1 / 2, pairs);
    std::uint8_t* chroma = luma + width * height;
    for (std::int64_t row = y0 / 2; row < row_end; ++row) {
        // Chroma rows are width bytes apart.
        std::uint8_t* line = chroma + row * width;
        for (std::int64_t pair = x0 / 2; pair < pair_end; ++pair) {
            line[2 * pair] = u;
            line[2 * pair + 1] = v;
        }
    }
}

void draw_text(VideoFrame& picture, std::string_view utf8, std::int64_t x, std::int64_t y,
               YuvColour colour) {
    Utf8Reader reader(utf8);
    std::int64_t cell_left = x;
    for (auto character = reader.next(); character; character = reader.next()) {
        if (const Glyph* glyph = find_glyph(*character)) {
            for (std::int64_t r = 0; r < 7; ++r) {
                for (std::int64_t c = 0; c < 5; ++c) {
                    // Bit 4 is the leftmost column, so column c tests bit 4 - c.
                    if ((glyph->rows[r] >> (4 - c) & 1) == 0)
                        continue;
                    fill_rect(picture, cell_left + font_dot * c, y + font_dot * r, font_dot,
                              font_dot, colour);
                }
            }
        }
        // The cell advances for every character, whether or not it has a glyph.
        cell_left += font_cell;
    }
}

} // namespace nolt
