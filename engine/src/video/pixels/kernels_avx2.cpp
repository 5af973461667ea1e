// AVX2 forms of the row kernels. Every step is exact integer arithmetic arranged so that
// 16-bit multiply-adds cannot overflow; the results equal the scalar forms byte for byte.

#include "video/pixels/kernels.h"

#include <immintrin.h>

#define NOLT_AVX2 __attribute__((target("avx2")))

namespace nolt::pixel_kernels {

bool avx2_supported() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

namespace {

// Per pixel (B, G, R, A): B and R as 16-bit values in the low and high half of each 32-bit
// lane, and G and A likewise.
struct Split {
    __m256i blue_red;
    __m256i green_alpha;
};

NOLT_AVX2 inline Split split(__m256i pixels) {
    return {_mm256_and_si256(pixels, _mm256_set1_epi32(0x00FF00FF)), _mm256_srli_epi16(pixels, 8)};
}

// ((47 R + 157 G + 16 B + 128) >> 8) + 16 for 8 pixels, as 32-bit lanes. Adding 16 << 8
// before the shift gives the same result as adding 16 after it.
NOLT_AVX2 inline __m256i luma8(__m256i pixels) {
    const Split s = split(pixels);
    const __m256i sum =
        _mm256_add_epi32(_mm256_madd_epi16(s.blue_red, _mm256_set1_epi32(47 << 16 | 16)),
                         _mm256_madd_epi16(s.green_alpha, _mm256_set1_epi32(157)));
    return _mm256_srli_epi32(_mm256_add_epi32(sum, _mm256_set1_epi32(128 + (16 << 8))), 8);
}

// U | V << 16 per 32-bit lane from B, R and G, A pairs of 8-bit values held in 16 bits.
// The + 128 after the arithmetic shift is folded in as + (128 << 8) before it; the sum is
// then never negative, so a logical shift gives the same result.
NOLT_AVX2 inline __m256i chroma(__m256i blue_red, __m256i green_alpha) {
    const __m256i bias = _mm256_set1_epi32(128 + (128 << 8));
    const __m256i u = _mm256_add_epi32(
        _mm256_madd_epi16(blue_red, _mm256_set1_epi32(static_cast<int>(0xFFE60070))), // 112, -26
        _mm256_madd_epi16(green_alpha, _mm256_set1_epi32(0x0000FFAA)));               // -86, 0
    const __m256i v =
        _mm256_add_epi32(_mm256_madd_epi16(blue_red, _mm256_set1_epi32(0x0070FFF6)),     // -10, 112
                         _mm256_madd_epi16(green_alpha, _mm256_set1_epi32(0x0000FF9A))); // -102, 0
    const __m256i u8 = _mm256_srli_epi32(_mm256_add_epi32(u, bias), 8);
    const __m256i v8 = _mm256_srli_epi32(_mm256_add_epi32(v, bias), 8);
    return _mm256_or_si256(u8, _mm256_slli_epi32(v8, 16));
}

NOLT_AVX2 inline __m256i load(const std::uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

NOLT_AVX2 inline void store(std::uint8_t* p, __m256i v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

// Two vectors of 16-bit values whose lanes were packed per 128-bit half, put back in order.
NOLT_AVX2 inline __m256i pack16_in_order(__m256i a, __m256i b) {
    return _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8);
}

NOLT_AVX2 inline __m256i pack32_in_order(__m256i a, __m256i b) {
    return _mm256_permute4x64_epi64(_mm256_packus_epi32(a, b), 0xD8);
}

} // namespace

NOLT_AVX2 void luma_row_avx2(const std::uint8_t* bgra, std::uint8_t* y, std::size_t width) {
    std::size_t x = 0;
    for (; x + 32 <= width; x += 32) {
        const std::uint8_t* p = bgra + 4 * x;
        const __m256i low = pack32_in_order(luma8(load(p)), luma8(load(p + 32)));
        const __m256i high = pack32_in_order(luma8(load(p + 64)), luma8(load(p + 96)));
        store(y + x, pack16_in_order(low, high));
    }
    luma_row_scalar(bgra, y, x, width);
}

namespace {

// U | V << 16 for the 8 pairs of columns of 16 pixels in two rows, in order.
NOLT_AVX2 inline __m256i chroma_average8(const std::uint8_t* row0, const std::uint8_t* row1) {
    const Split a0 = split(load(row0));
    const Split a1 = split(load(row0 + 32));
    const Split b0 = split(load(row1));
    const Split b1 = split(load(row1 + 32));
    // Column sums of the two rows stay below 2^16 in each half, so adding neighbouring
    // 32-bit lanes sums the pairs of columns without a carry between the halves.
    const __m256i br = _mm256_hadd_epi32(_mm256_add_epi16(a0.blue_red, b0.blue_red),
                                         _mm256_add_epi16(a1.blue_red, b1.blue_red));
    const __m256i ga = _mm256_hadd_epi32(_mm256_add_epi16(a0.green_alpha, b0.green_alpha),
                                         _mm256_add_epi16(a1.green_alpha, b1.green_alpha));
    const __m256i two = _mm256_set1_epi16(2);
    const __m256i br_avg = _mm256_srli_epi16(_mm256_add_epi16(br, two), 2);
    const __m256i ga_avg = _mm256_srli_epi16(_mm256_add_epi16(ga, two), 2);
    // hadd leaves the pairs as 0 1 4 5 | 2 3 6 7.
    return _mm256_permute4x64_epi64(chroma(br_avg, ga_avg), 0xD8);
}

} // namespace

NOLT_AVX2 void chroma_average_row_avx2(const std::uint8_t* row0, const std::uint8_t* row1,
                                       std::uint8_t* uv, std::size_t pairs) {
    std::size_t i = 0;
    for (; i + 16 <= pairs; i += 16) {
        const __m256i first = chroma_average8(row0 + 8 * i, row1 + 8 * i);
        const __m256i second = chroma_average8(row0 + 8 * i + 64, row1 + 8 * i + 64);
        store(uv + 2 * i, pack16_in_order(first, second));
    }
    chroma_average_row_scalar(row0, row1, uv, i, pairs);
}

namespace {

// U | V << 16 of the even pixels of 16 pixels, in order.
NOLT_AVX2 inline __m256i chroma_point8(const std::uint8_t* bgra) {
    const __m256i a = load(bgra);
    const __m256i b = load(bgra + 32);
    // Even pixels of a and b interleaved: 0 8 2 10 4 12 6 14 (in pairs: 0 4 1 5 2 6 3 7).
    const __m256i even = _mm256_blend_epi32(a, _mm256_slli_epi64(b, 32), 0xAA);
    const Split s = split(even);
    const __m256i order = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
    return _mm256_permutevar8x32_epi32(chroma(s.blue_red, s.green_alpha), order);
}

} // namespace

NOLT_AVX2 void chroma_point_row_avx2(const std::uint8_t* bgra, std::uint8_t* uv,
                                     std::size_t pairs) {
    std::size_t i = 0;
    for (; i + 16 <= pairs; i += 16) {
        const __m256i first = chroma_point8(bgra + 8 * i);
        const __m256i second = chroma_point8(bgra + 8 * i + 64);
        store(uv + 2 * i, pack16_in_order(first, second));
    }
    chroma_point_row_scalar(bgra, uv, i, pairs);
}

namespace {

// The blended B, G, R, A of two target columns as 32-bit lanes.
NOLT_AVX2 inline __m256i hblend2(const std::uint8_t* row, const std::uint32_t* x0,
                                 const std::int16_t* weights) {
    const __m128i pair = _mm_unpacklo_epi64(
        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + 4 * std::size_t{x0[0]})),
        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + 4 * std::size_t{x0[1]})));
    // Per column: B0 B1 G0 G1 R0 R1 A0 A1, so each multiply-add pairs a channel's two pixels.
    const __m128i by_channel =
        _mm_shuffle_epi8(pair, _mm_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15));
    const __m256i wide = _mm256_cvtepu8_epi16(by_channel);
    return _mm256_madd_epi16(wide, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(weights)));
}

} // namespace

NOLT_AVX2 void hscale_row_avx2(const std::uint8_t* row, const std::uint32_t* x0,
                               const std::uint32_t* x1, const std::uint16_t* fx,
                               const std::int16_t* weights, std::uint16_t* out,
                               std::size_t columns) {
    std::size_t k = 0;
    for (; k + 4 <= columns; k += 4) {
        const __m256i first = hblend2(row, x0 + k, weights + 8 * k);
        const __m256i second = hblend2(row, x0 + k + 2, weights + 8 * k + 16);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * k),
                            pack32_in_order(first, second));
    }
    hscale_row_scalar(row, x0, x1, fx, out, k, columns);
}

namespace {

// Sixteen vertical blends as 16-bit values, in order. h0 (256 - fy) + h1 fy with inputs up to
// 65280 does not fit a signed 16-bit multiply-add; shifting both inputs by -32768 does, and
// the sum is then off by exactly 32768 * 256.
NOLT_AVX2 inline __m256i vblend16(const std::uint16_t* h0, const std::uint16_t* h1,
                                  __m256i weights) {
    const __m256i flip = _mm256_set1_epi16(static_cast<short>(0x8000));
    const __m256i unbias = _mm256_set1_epi32(32768 * 256);
    const __m256i a =
        _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(h0)), flip);
    const __m256i b =
        _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(h1)), flip);
    const __m256i low = _mm256_srli_epi32(
        _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), weights), unbias), 16);
    const __m256i high = _mm256_srli_epi32(
        _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), weights), unbias), 16);
    // unpack works per 128-bit half and so does the pack: the order comes back as it was.
    return _mm256_packus_epi32(low, high);
}

} // namespace

NOLT_AVX2 void vscale_row_avx2(const std::uint16_t* h0, const std::uint16_t* h1, unsigned fy,
                               std::uint8_t* out, std::size_t count) {
    const __m256i weights = _mm256_set1_epi32(static_cast<int>(fy << 16 | (256 - fy)));
    std::size_t i = 0;
    for (; i + 32 <= count; i += 32) {
        store(out + i, pack16_in_order(vblend16(h0 + i, h1 + i, weights),
                                       vblend16(h0 + i + 16, h1 + i + 16, weights)));
    }
    vscale_row_scalar(h0, h1, fy, out, i, count);
}

} // namespace nolt::pixel_kernels
