/*
 * Plain per-row forms of the kernels, each covering the elements from `from` (or `from_pair`) up
 * to its end, so a vector kernel can hand over the columns its steps leave behind. The colour
 * arithmetic is rgb_to_y/u/v from conversion.h, so these rows give the same bytes as the reference
 * conversion.
 */
#include "video/pixels/conversion.h"
#include "video/pixels/kernels.h"

#include <algorithm>

namespace nolt::pixel_kernels {

void luma_row_scalar(const std::uint8_t* bgra, std::uint8_t* y, std::size_t from,
                     std::size_t width) {
    for (std::size_t x = from; x < width; ++x) {
        const std::uint8_t* p = bgra + 4 * x;
        // Bytes are B, G, R, A, so red is p[2] and blue p[0].
        y[x] = static_cast<std::uint8_t>(rgb_to_y(p[2], p[1], p[0]));
    }
}

void chroma_average_row_scalar(const std::uint8_t* row0, const std::uint8_t* row1, std::uint8_t* uv,
                               std::size_t from_pair, std::size_t pairs) {
    for (std::size_t i = from_pair; i < pairs; ++i) {
        const std::uint8_t* a = row0 + 8 * i;
        const std::uint8_t* b = row1 + 8 * i;
        // A pair is two 4-byte pixels, hence 8 * i; adding 2 before >> 2 rounds the mean of the
        // four samples to nearest, halves going up.
        const int blue = (a[0] + a[4] + b[0] + b[4] + 2) >> 2;
        const int green = (a[1] + a[5] + b[1] + b[5] + 2) >> 2;
        const int red = (a[2] + a[6] + b[2] + b[6] + 2) >> 2;
        uv[2 * i] = static_cast<std::uint8_t>(rgb_to_u(red, green, blue));
        uv[2 * i + 1] = static_cast<std::uint8_t>(rgb_to_v(red, green, blue));
    }
}

void chroma_point_row_scalar(const std::uint8_t* bgra, std::uint8_t* uv, std::size_t from_pair,
                             std::size_t pairs) {
    for (std::size_t i = from_pair; i < pairs; ++i) {
        const std::uint8_t* p = bgra + 8 * i;
        uv[2 * i] = static_cast<std::uint8_t>(std::clamp(rgb_to_u(p[2], p[1], p[0]), 0, 255));
        uv[2 * i + 1] = static_cast<std::uint8_t>(std::clamp(rgb_to_v(p[2], p[1], p[0]), 0, 255));
    }
}

void hscale_row_scalar(const std::uint8_t* row, const std::uint32_t* x0, const std::uint32_t* x1,
                       const std::uint16_t* fx, std::uint16_t* out, std::size_t from,
                       std::size_t columns) {
    for (std::size_t k = from; k < columns; ++k) {
        const std::uint8_t* a = row + 4 * std::size_t{x0[k]};
        const std::uint8_t* b = row + 4 * std::size_t{x1[k]};
        const unsigned f = fx[k];
        for (int c = 0; c < 4; ++c) {
            // For f up to 256 the two weights sum to 256, so the result is the channel scaled by
            // 256: at most 255 * 256 = 65280, which fits 16 bits.
            out[4 * k + c] = static_cast<std::uint16_t>(a[c] * (256 - f) + b[c] * f);
        }
    }
}

void vscale_row_scalar(const std::uint16_t* h0, const std::uint16_t* h1, unsigned fy,
                       std::uint8_t* out, std::size_t from, std::size_t count) {
    for (std::size_t i = from; i < count; ++i) {
        // Each input already carries a factor of 256 and the weights add another, so >> 16 removes
        // both: h0 = h1 = 65280 gives 65280 * 256 >> 16 = 255.
        out[i] = static_cast<std::uint8_t>((h0[i] * (256 - fy) + h1[i] * fy) >> 16);
    }
}

} // namespace nolt::pixel_kernels
