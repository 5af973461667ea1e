#pragma once
// One output unit of an encoder.

#include "video/byte_buffer.h"

#include <cstdint>

namespace nolt {

struct EncodedChunk {
    // One access unit in Annex B form: NAL units, each preceded by a start code.
    ByteBuffer bytes;
    // Presentation time of the input picture that produced it, as passed to encode().
    std::uint64_t pts_us = 0;
};

} // namespace nolt
