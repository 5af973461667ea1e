#pragma once
// Copying the samples of one macroblock whose columns lie inside the picture into I_PCM order
// (256 luma, 64 Cb, 64 Cr, row by row), each 0 sample written as 1; rows below the picture
// repeat its last row. The hot loop of the I_PCM writer, with a plain form and a vector form
// (SSE2, which every x86-64 processor has) that give the same bytes. The vector form is
// defined here so the writer's loop can inline it.

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace nolt::pcm_samples {

// Where a macroblock's samples are: its top-left sample in the Y plane, its first Cb byte in
// the chroma plane, the distance between rows, and how many of its 16 luma and 8 chroma rows
// lie inside the picture (at least 1 each).
struct MacroblockRows {
    const std::uint8_t* luma = nullptr;
    const std::uint8_t* chroma = nullptr;
    std::size_t width = 0;
    std::size_t luma_rows = 16;
    std::size_t chroma_rows = 8;
};

inline const std::uint8_t* luma_row(const MacroblockRows& rows, std::size_t r) {
    return rows.luma + (r < rows.luma_rows ? r : rows.luma_rows - 1) * rows.width;
}

inline const std::uint8_t* chroma_row(const MacroblockRows& rows, std::size_t r) {
    return rows.chroma + (r < rows.chroma_rows ? r : rows.chroma_rows - 1) * rows.width;
}

void gather_plain(const MacroblockRows& rows, std::uint8_t* out);

#if defined(__SSE2__)

constexpr bool vector_available() {
    return true;
}

// Sixteen samples of a row, 0 written as 1.
inline void copy_luma(const std::uint8_t* line, std::uint8_t* out) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_max_epu8(v, _mm_set1_epi8(1)));
}

// Eight U and eight V samples from 16 interleaved chroma bytes, 0 written as 1.
inline void split_chroma(const std::uint8_t* line, std::uint8_t* u, std::uint8_t* v) {
    const __m128i pairs =
        _mm_max_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(line)), _mm_set1_epi8(1));
    const __m128i low_bytes = _mm_set1_epi16(0x00FF);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(u),
                     _mm_packus_epi16(_mm_and_si128(pairs, low_bytes), _mm_setzero_si128()));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(v),
                     _mm_packus_epi16(_mm_srli_epi16(pairs, 8), _mm_setzero_si128()));
}

// One 16-byte row per step (wider steps measured slower: the rows come from 24 places). A
// macroblock wholly inside the picture, the common case, walks its rows by pointer steps.
inline void gather_vector(const MacroblockRows& rows, std::uint8_t* out) {
    if (rows.luma_rows == 16 && rows.chroma_rows == 8) {
        const std::uint8_t* line = rows.luma;
        for (std::size_t r = 0; r < 16; ++r, line += rows.width)
            copy_luma(line, out + 16 * r);
        line = rows.chroma;
        for (std::size_t r = 0; r < 8; ++r, line += rows.width) {
            split_chroma(line, out + 256 + 8 * r, out + 320 + 8 * r);
        }
        return;
    }
    for (std::size_t r = 0; r < 16; ++r)
        copy_luma(luma_row(rows, r), out + 16 * r);
    for (std::size_t r = 0; r < 8; ++r) {
        split_chroma(chroma_row(rows, r), out + 256 + 8 * r, out + 320 + 8 * r);
    }
}

#else

constexpr bool vector_available() {
    return false;
}

inline void gather_vector(const MacroblockRows& rows, std::uint8_t* out) {
    gather_plain(rows, out);
}

#endif

// Writes the 384 samples to `out`.
inline void gather(const MacroblockRows& rows, std::uint8_t* out) {
    gather_vector(rows, out);
}

} // namespace nolt::pcm_samples
