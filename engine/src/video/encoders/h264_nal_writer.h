#pragma once
// Writes H.264 NAL units in Annex B form: start code, header byte, then the payload bits
// most significant first, with emulation prevention applied as the bytes are produced.

#include "video/byte_buffer.h"

#include <cstddef>
#include <cstdint>

namespace nolt {

class H264NalWriter {
  public:
    // Appends the start code 00 00 00 01 and the header byte to `out`.
    H264NalWriter(ByteBuffer& out, std::uint8_t header);

    void put_bits(std::uint32_t value, int count);
    void put_flag(bool flag) { put_bits(flag ? 1 : 0, 1); }
    // Exp-Golomb codes.
    void put_ue(std::uint32_t value);
    void put_se(std::int32_t value);
    // Zero bits up to the next byte boundary.
    void align_with_zeros();
    // A 1 bit, then zero bits up to the byte boundary. Ends the unit.
    void put_trailing_bits();

    // Byte-aligned PCM samples, each at least 1 (a 0 sample is written as 1).
    void put_samples(const std::uint8_t* samples, std::size_t count);

    // Room for `bytes` more bytes without growing (emulation bytes included).
    void reserve(std::size_t bytes);

    bool byte_aligned() const { return pending_bits_ == 0; }

    // `count` bytes for the caller to fill directly, at a byte boundary. The caller promises
    // that they need no emulation prevention: the first byte is above 3 and no two 0x00
    // bytes follow each other inside; `trailing_zeros` is the number of 0x00 bytes they
    // end with.
    std::uint8_t* append_unescaped(std::size_t count, int trailing_zeros);

  private:
    void put_byte(std::uint8_t byte);

    ByteBuffer& out_;
    std::uint32_t pending_ = 0; // bits not yet forming a whole byte, low `pending_bits_` bits
    int pending_bits_ = 0;
    int zero_run_ = 0; // 0x00 bytes just written, for emulation prevention
};

} // namespace nolt
