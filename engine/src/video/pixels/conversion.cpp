/*
 * Converts a BGRA picture into an NV12 frame of the frame's own size, scaling bilinearly when the
 * sizes differ. There are two paths with the same sampling rules: a per-pixel reference path, and
 * a fast path that works a row at a time through kernels at a SIMD level chosen from the CPU. A
 * same-size picture averages each 2 x 2 block into one chroma pair. A scaled picture first blends
 * source rows horizontally, then blends them vertically, and point-samples chroma. If either image
 * fails the size checks, the frame is left untouched and nothing reports it. The fast scaled path
 * keeps per-thread column tables and a two-row cache of horizontally blended source rows.
 */
#include "video/pixels/conversion.h"

#include "video/pixels/kernels.h"

#include <algorithm>
#include <array>
#include <vector>

namespace nolt {

namespace {

// The source holds every row it claims and the target buffer the whole NV12 layout.
bool convertible(const BgraImage& source, const VideoFrame& target) {
    // Zero sizes are refused here, so later `height - 1`, `source_size - 1` and the division by
    // the target size in axis_step cannot wrap or divide by zero.
    if (source.width == 0 || source.height == 0)
        return false;
    if (target.width == 0 || target.height == 0)
        return false;
    // pitch x (height - 1) + 4 x width bytes, refused when the sum does not even fit.
    std::uint64_t rows = 0;
    std::uint64_t last_row = 0;
    std::uint64_t needed = 0;
    if (__builtin_mul_overflow(source.pitch, source.height - 1, &rows))
        return false;
    if (__builtin_mul_overflow(source.width, 4, &last_row))
        return false;
    if (__builtin_add_overflow(rows, last_row, &needed))
        return false;
    // The last row only needs its pixels, not a full pitch. For example, 1920 x 1080 with pitch
    // 7680 needs 7680 x 1079 + 7680 = 8294400 bytes.
    if (source.bytes.size() < needed)
        return false;
    return target.nv12.size() >= nv12_byte_size(target.width, target.height);
}

// Where target index `index` samples the source along one axis, in 16.16 fixed point: a
// shrinking axis samples at the centre of each target pixel, an enlarging one starts at
// the first source pixel.
struct AxisStep {
    std::uint64_t step = 0;
    std::uint64_t offset = 0;
};

AxisStep axis_step(std::uint64_t source_size, std::uint64_t target_size) {
    // A ratio of 1.0 is 65536. For example, 1920 source columns into 960 gives 131072 (two source
    // pixels per target pixel), and 960 into 1920 gives 32768.
    const std::uint64_t step = (source_size * 65536) / target_size;
    // For 1920 into 960 the offset is 65536 - 32768 = 32768, so target pixel 0 samples at source
    // 0.5 and blends pixels 0 and 1 equally. A same-size axis (step 65536) gets offset 0 and hits
    // each pixel exactly.
    return {step, step >= 65536 ? step / 2 - 32768 : 0};
}

struct AxisSample {
    std::uint64_t first = 0;
    std::uint64_t second = 0;
    unsigned fraction = 0;
};

AxisSample axis_sample(const AxisStep& axis, std::uint64_t index, std::uint64_t source_size) {
    // For 960 into 1920, index 1 gives pos 32768: first 0, second 1, fraction 128.
    const std::uint64_t pos = axis.step * index + axis.offset;
    const std::uint64_t first = std::min(pos >> 16, source_size - 1);
    // The blend weight is the top 8 bits of the 16-bit fraction (0..255). Past the end, both
    // samples clamp to the last pixel, so the fraction no longer matters.
    return {first, std::min(first + 1, source_size - 1), static_cast<unsigned>((pos >> 8) & 0xFF)};
}

bool same_size(const BgraImage& source, const VideoFrame& target) {
    return source.width == target.width && source.height == target.height;
}

// --- Reference -------------------------------------------------------------------------

void reference_same_size(const BgraImage& source, VideoFrame& target) {
    const std::uint64_t width = target.width;
    const std::uint64_t height = target.height;
    const std::uint8_t* src = source.bytes.data();
    std::uint8_t* luma = target.nv12.data();
    // The interleaved U,V plane follows the width x height luma bytes and uses the same row stride
    // of width bytes.
    std::uint8_t* chroma = luma + width * height;
    for (std::uint64_t r = 0; r < height; ++r) {
        for (std::uint64_t c = 0; c < width; ++c) {
            const std::uint8_t* p = src + r * source.pitch + 4 * c;
            // Byte order in memory is B, G, R, A; alpha is ignored.
            luma[r * width + c] = static_cast<std::uint8_t>(rgb_to_y(p[2], p[1], p[0]));
        }
    }
    for (std::uint64_t r = 0; r < height; r += 2) {
        // With an odd height, the last chroma row averages the last source row with itself.
        const std::uint64_t below = std::min(r + 1, height - 1);
        // Only whole pairs are written, so with an odd width the last column gets no chroma.
        for (std::uint64_t i = 0; i < width / 2; ++i) {
            std::array<int, 3> sum{}; // B, G, R
            for (std::uint64_t row : {r, below}) {
                for (std::uint64_t col : {2 * i, 2 * i + 1}) {
                    const std::uint8_t* p = src + row * source.pitch + 4 * col;
                    for (int ch = 0; ch < 3; ++ch)
                        sum[ch] += p[ch];
                }
            }
            // The four-sample sums are divided by 4 with rounding to nearest.
            const int blue = (sum[0] + 2) >> 2;
            const int green = (sum[1] + 2) >> 2;
            const int red = (sum[2] + 2) >> 2;
            std::uint8_t* uv = chroma + (r / 2) * width + 2 * i;
            uv[0] = static_cast<std::uint8_t>(rgb_to_u(red, green, blue));
            uv[1] = static_cast<std::uint8_t>(rgb_to_v(red, green, blue));
        }
    }
}

void reference_scaled(const BgraImage& source, VideoFrame& target) {
    const std::uint64_t width = target.width;
    const std::uint64_t height = target.height;
    const AxisStep x_axis = axis_step(source.width, width);
    const AxisStep y_axis = axis_step(source.height, height);
    const std::uint8_t* src = source.bytes.data();
    std::uint8_t* luma = target.nv12.data();
    std::uint8_t* chroma = luma + width * height;
    for (std::uint64_t j = 0; j < height; ++j) {
        const AxisSample sy = axis_sample(y_axis, j, source.height);
        for (std::uint64_t k = 0; k < width; ++k) {
            const AxisSample sx = axis_sample(x_axis, k, source.width);
            const auto pixel = [&](std::uint64_t x, std::uint64_t y) {
                return src + y * source.pitch + 4 * x;
            };
            std::array<int, 3> value{}; // B, G, R
            const auto fx = static_cast<int>(sx.fraction);
            for (int ch = 0; ch < 3; ++ch) {
                // The two weights on each axis sum to 256, so top and bottom stay at most 255 x
                // 256. Blending those and shifting right by 16 brings the result back to 0..255.
                const int top = pixel(sx.first, sy.first)[ch] * (256 - fx) +
                                pixel(sx.second, sy.first)[ch] * fx;
                const int bottom = pixel(sx.first, sy.second)[ch] * (256 - fx) +
                                   pixel(sx.second, sy.second)[ch] * fx;
                value[ch] = (top * static_cast<int>(256 - sy.fraction) +
                             bottom * static_cast<int>(sy.fraction)) >>
                            16;
            }
            const int blue = value[0];
            const int green = value[1];
            const int red = value[2];
            luma[j * width + k] = static_cast<std::uint8_t>(rgb_to_y(red, green, blue));
            // Chroma from the top-left pixel of each 2 x 2 block; an odd last column has
            // no chroma pair of its own.
            if (j % 2 == 0 && k % 2 == 0 && k + 1 < width) {
                std::uint8_t* uv = chroma + (j / 2) * width + k;
                uv[0] = static_cast<std::uint8_t>(std::clamp(rgb_to_u(red, green, blue), 0, 255));
                uv[1] = static_cast<std::uint8_t>(std::clamp(rgb_to_v(red, green, blue), 0, 255));
            }
        }
    }
}

// --- Fast: row kernels ---------------------------------------------------------------------

struct Kernels {
    enum class Level { plain, avx2, avx512 };
    Level level = Level::plain;

    // Both SIMD levels count as vector here; the helpers below use AVX2 routines for either one.
    bool vector() const { return level != Level::plain; }

    void luma_row(const std::uint8_t* bgra, std::uint8_t* y, std::size_t width) const {
        if (level == Level::avx512)
            return pixel_kernels::luma_row_avx512(bgra, y, width);
        if (level == Level::avx2)
            return pixel_kernels::luma_row_avx2(bgra, y, width);
        pixel_kernels::luma_row_scalar(bgra, y, 0, width);
    }
    // Luma of both rows (row0 only when y1 is null) and the chroma row they share.
    void row_pair(const std::uint8_t* row0, const std::uint8_t* row1, std::uint8_t* y0,
                  std::uint8_t* y1, std::uint8_t* uv, std::size_t width) const {
        // The AVX-512 routine writes both luma rows and the chroma row in one pass. The other
        // levels build the same output from separate luma and chroma calls.
        if (level == Level::avx512)
            return pixel_kernels::row_pair_avx512(row0, row1, y0, y1, uv, width);
        luma_row(row0, y0, width);
        if (y1 != nullptr)
            luma_row(row1, y1, width);
        if (level == Level::avx2)
            return pixel_kernels::chroma_average_row_avx2(row0, row1, uv, width / 2);
        pixel_kernels::chroma_average_row_scalar(row0, row1, uv, 0, width / 2);
    }
    void chroma_point_row(const std::uint8_t* bgra, std::uint8_t* uv, std::size_t pairs) const {
        // Point-sampled chroma has no AVX-512 routine, so an AVX-512 level also runs the AVX2 one.
        if (vector())
            return pixel_kernels::chroma_point_row_avx2(bgra, uv, pairs);
        pixel_kernels::chroma_point_row_scalar(bgra, uv, 0, pairs);
    }
};

void fast_same_size(const Kernels& kernels, const BgraImage& source, VideoFrame& target) {
    const std::size_t width = target.width;
    const std::size_t height = target.height;
    const std::uint8_t* src = source.bytes.data();
    std::uint8_t* luma = target.nv12.data();
    std::uint8_t* chroma = luma + width * height;
    for (std::size_t r = 0; r < height; r += 2) {
        const std::uint8_t* row0 = src + r * source.pitch;
        const bool has_second = r + 1 < height;
        // With an odd height the last row is paired with itself and no second luma row is written.
        // This matches the reference path's clamp of `below`.
        const std::uint8_t* row1 = has_second ? row0 + source.pitch : row0;
        kernels.row_pair(row0, row1, luma + r * width,
                         has_second ? luma + (r + 1) * width : nullptr, chroma + (r / 2) * width,
                         width);
    }
}

// Per-size tables and row buffers of the scaled conversion, kept between calls so a stream
// of pictures of one size allocates nothing.
struct ScaleScratch {
    std::uint64_t source_width = 0;
    std::uint64_t target_width = 0;
    std::vector<std::uint32_t> x0;
    std::vector<std::uint32_t> x1;
    std::vector<std::uint16_t> fx;
    std::vector<std::int16_t> weights;
    // Leading columns whose two samples are neighbours (x1 = x0 + 1).
    std::size_t neighbour_columns = 0;
    // Each blended row holds four 16-bit values per target column, one per byte of the pixel.
    std::array<std::vector<std::uint16_t>, 2> blended_rows;
    // -1 marks an empty slot; a real source row index is never negative.
    std::array<std::int64_t, 2> blended_row_source{-1, -1};
    std::vector<std::uint8_t> bgra_row;

    void prepare(std::uint64_t source_w, std::uint64_t target_w) {
        // The cached rows belong to the previous picture, so they are dropped on every call. The
        // column tables are rebuilt only when either width changes.
        blended_row_source = {-1, -1};
        if (source_w == source_width && target_w == target_width)
            return;
        source_width = source_w;
        target_width = target_w;
        const AxisStep axis = axis_step(source_w, target_w);
        x0.resize(target_w);
        x1.resize(target_w);
        fx.resize(target_w);
        // There are eight weights per column: for each of the four channels, the pair (256 -
        // fraction, fraction).
        weights.resize(8 * target_w);
        neighbour_columns = 0;
        bool neighbours = true;
        for (std::uint64_t k = 0; k < target_w; ++k) {
            const AxisSample s = axis_sample(axis, k, source_w);
            x0[k] = static_cast<std::uint32_t>(s.first);
            x1[k] = static_cast<std::uint32_t>(s.second);
            fx[k] = static_cast<std::uint16_t>(s.fraction);
            for (std::size_t c = 0; c < 4; ++c) {
                weights[8 * k + 2 * c] = static_cast<std::int16_t>(256 - s.fraction);
                weights[8 * k + 2 * c + 1] = static_cast<std::int16_t>(s.fraction);
            }
            // Once a column's samples are not adjacent (for example, where clamping makes x1 equal
            // x0), the prefix ends for good, even if later columns are adjacent again.
            neighbours = neighbours && s.second == s.first + 1;
            if (neighbours)
                neighbour_columns = k + 1;
        }
        for (auto& row : blended_rows)
            row.resize(4 * target_w);
        bgra_row.resize(4 * target_w);
    }

    // The horizontal blend of source row `y`, reusing a buffer that holds it already and
    // never overwriting the one holding row `keep`.
    const std::uint16_t* blended(const Kernels& kernels, const BgraImage& source, std::int64_t y,
                                 std::int64_t keep) {
        for (std::size_t slot = 0; slot < 2; ++slot) {
            if (blended_row_source[slot] == y)
                return blended_rows[slot].data();
        }
        // If slot 0 holds the row that must be kept, slot 1 is overwritten; otherwise slot 0 is.
        // For example, with top row 5 in slot 0, bottom row 6 goes to slot 1. On the next target
        // row, needing 6 and 7, row 6 is reused from slot 1 and row 7 replaces row 5 in slot 0.
        const std::size_t slot = blended_row_source[0] == keep ? 1 : 0;
        const std::uint8_t* row =
            source.bytes.data() + static_cast<std::uint64_t>(y) * source.pitch;
        std::uint16_t* out = blended_rows[slot].data();
        std::size_t done = 0;
        // The vector kernel handles only the leading neighbour columns. The scalar kernel then
        // finishes from `done` up to the target width.
        if (kernels.vector()) {
            pixel_kernels::hscale_row_avx2(row, x0.data(), x1.data(), fx.data(), weights.data(),
                                           out, neighbour_columns);
            done = neighbour_columns;
        }
        pixel_kernels::hscale_row_scalar(row, x0.data(), x1.data(), fx.data(), out, done,
                                         target_width);
        blended_row_source[slot] = y;
        return out;
    }
};

void fast_scaled(const Kernels& kernels, const BgraImage& source, VideoFrame& target) {
    // Being thread_local, concurrent conversions on different threads never share tables or cached
    // rows. A stream of pictures on one thread reuses them.
    thread_local ScaleScratch scratch;
    const std::size_t width = target.width;
    const std::size_t height = target.height;
    scratch.prepare(source.width, width);
    const AxisStep y_axis = axis_step(source.height, height);
    std::uint8_t* luma = target.nv12.data();
    std::uint8_t* chroma = luma + width * height;
    std::uint8_t* bgra = scratch.bgra_row.data();
    for (std::size_t j = 0; j < height; ++j) {
        const AxisSample sy = axis_sample(y_axis, j, source.height);
        const auto first = static_cast<std::int64_t>(sy.first);
        const auto second = static_cast<std::int64_t>(sy.second);
        const std::uint16_t* top = scratch.blended(kernels, source, first, -1);
        // The bottom row must not evict the top row just fetched. When both samples clamp to the
        // same row, this call finds it already cached.
        const std::uint16_t* bottom = scratch.blended(kernels, source, second, first);
        if (kernels.vector()) {
            pixel_kernels::vscale_row_avx2(top, bottom, sy.fraction, bgra, 4 * width);
        } else {
            pixel_kernels::vscale_row_scalar(top, bottom, sy.fraction, bgra, 0, 4 * width);
        }
        kernels.luma_row(bgra, luma + j * width, width);
        // Chroma is point-sampled from even target rows, one U,V pair per two columns of the
        // vertically blended row. An odd last column gets none.
        if (j % 2 == 0)
            kernels.chroma_point_row(bgra, chroma + (j / 2) * width, width / 2);
    }
}

void fast(const Kernels& kernels, const BgraImage& source, VideoFrame& target) {
    if (!convertible(source, target))
        return;
    if (same_size(source, target))
        return fast_same_size(kernels, source, target);
    fast_scaled(kernels, source, target);
}

// Both flags are evaluated once, when the program initialises. AVX-512 is only considered when
// AVX2 is also present.
const bool avx2_available = pixel_kernels::avx2_supported();
const bool avx512_available = avx2_available && pixel_kernels::avx512_supported();

Kernels::Level level_of(ConversionKernel kernel) {
    switch (kernel) {
    case ConversionKernel::avx512:
        return Kernels::Level::avx512;
    case ConversionKernel::avx2:
        return Kernels::Level::avx2;
    default:
        return Kernels::Level::plain;
    }
}

ConversionKernel best_kernel() {
    if (avx512_available)
        return ConversionKernel::avx512;
    if (avx2_available)
        return ConversionKernel::avx2;
    return ConversionKernel::rows;
}

} // namespace

void bgra_to_nv12_reference(const BgraImage& source, VideoFrame& target) {
    if (!convertible(source, target))
        return;
    if (same_size(source, target))
        return reference_same_size(source, target);
    reference_scaled(source, target);
}

void bgra_to_nv12(const BgraImage& source, VideoFrame& target) {
    // The level is chosen on the first call and kept for the life of the process.
    static const Kernels kernels{level_of(best_kernel())};
    fast(kernels, source, target);
}

bool conversion_kernel_supported(ConversionKernel kernel) {
    switch (kernel) {
    case ConversionKernel::avx512:
        return avx512_available;
    case ConversionKernel::avx2:
        return avx2_available;
    default:
        // The reference and plain row paths need no special instructions.
        return true;
    }
}

void bgra_to_nv12_with(ConversionKernel kernel, const BgraImage& source, VideoFrame& target) {
    if (kernel == ConversionKernel::reference)
        return bgra_to_nv12_reference(source, target);
    // level_of maps any kernel other than the two SIMD ones (such as rows) to the plain scalar
    // level.
    fast(Kernels{level_of(kernel)}, source, target);
}

} // namespace nolt
