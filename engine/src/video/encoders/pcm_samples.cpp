/*
 * Scalar form of the I_PCM macroblock gather, writing the same 384 bytes as the SSE2 form in the
 * header.
 */
#include "video/encoders/pcm_samples.h"

namespace nolt::pcm_samples {

void gather_plain(const MacroblockRows& rows, std::uint8_t* out) {
    const auto sample = [](std::uint8_t value) -> std::uint8_t { return value == 0 ? 1 : value; };
    for (std::size_t r = 0; r < 16; ++r) {
        const std::uint8_t* line = luma_row(rows, r);
        for (std::size_t c = 0; c < 16; ++c)
            out[16 * r + c] = sample(line[c]);
    }
    for (std::size_t r = 0; r < 8; ++r) {
        const std::uint8_t* line = chroma_row(rows, r);
        for (std::size_t c = 0; c < 8; ++c) {
            // Even bytes of an interleaved chroma row are Cb (block at 256), odd bytes are Cr
            // (block at 320).
            out[256 + 8 * r + c] = sample(line[2 * c]);
            out[320 + 8 * r + c] = sample(line[2 * c + 1]);
        }
    }
}

} // namespace nolt::pcm_samples
