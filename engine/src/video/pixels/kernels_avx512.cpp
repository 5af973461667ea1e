// AVX-512 forms of the luma and same-size kernels, using the VNNI byte dot product: one
// instruction multiplies a pixel's four bytes by four signed byte weights and adds them up.
// The results equal the scalar forms byte for byte.

#include "video/pixels/kernels.h"

#include <immintrin.h>

#define NOLT_AVX512 __attribute__((target("avx512f,avx512bw,avx512vnni")))

namespace nolt::pixel_kernels {

bool avx512_supported() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vnni");
}

namespace {

NOLT_AVX512 inline __m512i load(const std::uint8_t* p) {
    return _mm512_loadu_si512(p);
}
NOLT_AVX512 inline void store(std::uint8_t* p, __m512i v) {
    _mm512_storeu_si512(p, v);
}

// Logical right shifts. The masked forms with every lane kept (used here and below) sidestep
// a false "may be used uninitialized" warning that g++ 12 gives for the plain ones.
NOLT_AVX512 inline __m512i shift_right_32(__m512i v, unsigned bits) {
    return _mm512_maskz_srli_epi32(0xFFFF, v, bits);
}
NOLT_AVX512 inline __m512i shift_right_16(__m512i v, unsigned bits) {
    return _mm512_maskz_srli_epi16(0xFFFFFFFF, v, bits);
}

// Y of 16 pixels as 32-bit lanes: 16 B + 157 G + 47 R, with 157 split into 127 + 30 because
// the weights are signed bytes; (128 + (16 << 8)) folds the rounding and the + 16 in.
NOLT_AVX512 inline __m512i luma16(__m512i pixels) {
    const __m512i bias = _mm512_set1_epi32(128 + (16 << 8));
    __m512i sum = _mm512_dpbusd_epi32(bias, pixels, _mm512_set1_epi32(0x002F7F10));
    sum = _mm512_dpbusd_epi32(sum, pixels, _mm512_set1_epi32(0x00001E00));
    return shift_right_32(sum, 8);
}

// Packing four vectors of 32-bit lanes into bytes interleaves their 128-bit quarters; this
// puts the groups of four bytes back in order.
NOLT_AVX512 inline __m512i in_order(__m512i packed) {
    const __m512i order = _mm512_setr_epi32(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
    return _mm512_maskz_permutexvar_epi32(0xFFFF, order, packed);
}

NOLT_AVX512 inline __m512i pack_bytes(__m512i a, __m512i b, __m512i c, __m512i d) {
    return in_order(_mm512_packus_epi16(_mm512_packus_epi32(a, b), _mm512_packus_epi32(c, d)));
}

// Y of 64 pixels held in four vectors.
NOLT_AVX512 inline __m512i luma64(const __m512i (&pixels)[4]) {
    return pack_bytes(luma16(pixels[0]), luma16(pixels[1]), luma16(pixels[2]), luma16(pixels[3]));
}

NOLT_AVX512 inline void load64(const std::uint8_t* bgra, __m512i (&pixels)[4]) {
    for (int i = 0; i < 4; ++i)
        pixels[i] = load(bgra + 64 * i);
}

// Per pair of columns of 16 pixels in two rows: the sums of B, G, R and A as 16-bit values.
NOLT_AVX512 inline __m512i pair_sums(__m512i top, __m512i bottom) {
    // B0 B1 G0 G1 R0 R1 A0 A1 per pair, so a multiply-add by ones sums the two columns.
    const __m512i by_channel = _mm512_maskz_broadcast_i32x4(
        0xFFFF, _mm_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15));
    const __m512i ones = _mm512_set1_epi8(1);
    return _mm512_add_epi16(_mm512_maddubs_epi16(_mm512_shuffle_epi8(top, by_channel), ones),
                            _mm512_maddubs_epi16(_mm512_shuffle_epi8(bottom, by_channel), ones));
}

// U | V << 16 per 32-bit lane for 16 pairs of columns of 32 pixels in two rows (in the
// interleaved order that in_order() undoes after the final pack).
NOLT_AVX512 inline __m512i chroma16(__m512i top0, __m512i top1, __m512i bottom0, __m512i bottom1) {
    const __m512i two = _mm512_set1_epi16(2);
    const __m512i first = shift_right_16(_mm512_add_epi16(pair_sums(top0, bottom0), two), 2);
    const __m512i second = shift_right_16(_mm512_add_epi16(pair_sums(top1, bottom1), two), 2);
    // The averages are bytes again: B, G, R, A per pair, ready for the dot product.
    const __m512i average = _mm512_packus_epi16(first, second);
    const __m512i bias = _mm512_set1_epi32(128 + (128 << 8));
    // U: 112 B - 86 G - 26 R; V: -10 B - 102 G + 112 R.
    const __m512i u =
        shift_right_32(_mm512_dpbusd_epi32(bias, average, _mm512_set1_epi32(0x00E6AA70)), 8);
    const __m512i v =
        shift_right_32(_mm512_dpbusd_epi32(bias, average, _mm512_set1_epi32(0x00709AF6)), 8);
    return _mm512_or_si512(u, _mm512_maskz_slli_epi32(0xFFFF, v, 16));
}

} // namespace

NOLT_AVX512 void luma_row_avx512(const std::uint8_t* bgra, std::uint8_t* y, std::size_t width) {
    std::size_t x = 0;
    for (; x + 64 <= width; x += 64) {
        __m512i pixels[4];
        load64(bgra + 4 * x, pixels);
        store(y + x, luma64(pixels));
    }
    luma_row_avx2(bgra + 4 * x, y + x, width - x);
}

NOLT_AVX512 void row_pair_avx512(const std::uint8_t* row0, const std::uint8_t* row1,
                                 std::uint8_t* y0, std::uint8_t* y1, std::uint8_t* uv,
                                 std::size_t width) {
    std::size_t x = 0;
    for (; x + 64 <= width; x += 64) {
        __m512i top[4];
        __m512i bottom[4];
        load64(row0 + 4 * x, top);
        load64(row1 + 4 * x, bottom);
        store(y0 + x, luma64(top));
        if (y1 != nullptr)
            store(y1 + x, luma64(bottom));
        const __m512i first = chroma16(top[0], top[1], bottom[0], bottom[1]);
        const __m512i second = chroma16(top[2], top[3], bottom[2], bottom[3]);
        store(uv + x, in_order(_mm512_packus_epi16(first, second)));
    }
    luma_row_avx2(row0 + 4 * x, y0 + x, width - x);
    if (y1 != nullptr)
        luma_row_avx2(row1 + 4 * x, y1 + x, width - x);
    chroma_average_row_avx2(row0 + 4 * x, row1 + 4 * x, uv + x, width / 2 - x / 2);
}

} // namespace nolt::pixel_kernels
