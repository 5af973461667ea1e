#pragma once
// Row kernels behind the fast conversion. Each has a scalar form (also used for the columns
// a vector step does not cover) and an AVX2 form that must give the same bytes.

#include <cstddef>
#include <cstdint>

namespace nolt::pixel_kernels {

// Y of every pixel of a BGRA row.
void luma_row_scalar(const std::uint8_t* bgra, std::uint8_t* y, std::size_t from,
                     std::size_t width);
// U and V from 2 x 2 averages of two rows, for every pair of columns below width / 2.
void chroma_average_row_scalar(const std::uint8_t* row0, const std::uint8_t* row1, std::uint8_t* uv,
                               std::size_t from_pair, std::size_t pairs);
// U and V from the even pixels of one row, for every pair below `pairs`.
void chroma_point_row_scalar(const std::uint8_t* bgra, std::uint8_t* uv, std::size_t from_pair,
                             std::size_t pairs);
// Horizontal blend of one source row: four 16-bit values (B, G, R, A) per target column.
void hscale_row_scalar(const std::uint8_t* row, const std::uint32_t* x0, const std::uint32_t* x1,
                       const std::uint16_t* fx, std::uint16_t* out, std::size_t from,
                       std::size_t columns);
// Vertical blend of two horizontal rows into 8-bit values, `count` of them.
void vscale_row_scalar(const std::uint16_t* h0, const std::uint16_t* h1, unsigned fy,
                       std::uint8_t* out, std::size_t from, std::size_t count);

bool avx2_supported();
void luma_row_avx2(const std::uint8_t* bgra, std::uint8_t* y, std::size_t width);
void chroma_average_row_avx2(const std::uint8_t* row0, const std::uint8_t* row1, std::uint8_t* uv,
                             std::size_t pairs);
void chroma_point_row_avx2(const std::uint8_t* bgra, std::uint8_t* uv, std::size_t pairs);
// `weights` holds, per column, (256 - fx, fx) four times as 16-bit values. Only the first
// `columns` columns, all with x1 = x0 + 1, are handled here.
void hscale_row_avx2(const std::uint8_t* row, const std::uint32_t* x0, const std::uint32_t* x1,
                     const std::uint16_t* fx, const std::int16_t* weights, std::uint16_t* out,
                     std::size_t columns);
void vscale_row_avx2(const std::uint16_t* h0, const std::uint16_t* h1, unsigned fy,
                     std::uint8_t* out, std::size_t count);

// AVX-512 (BW and VNNI) kernels; columns a 64-pixel step does not cover go to the AVX2 ones.
bool avx512_supported();
void luma_row_avx512(const std::uint8_t* bgra, std::uint8_t* y, std::size_t width);
// Luma of both rows (of row0 only when y1 is null: a lone last row) and their chroma.
void row_pair_avx512(const std::uint8_t* row0, const std::uint8_t* row1, std::uint8_t* y0,
                     std::uint8_t* y1, std::uint8_t* uv, std::size_t width);

} // namespace nolt::pixel_kernels
