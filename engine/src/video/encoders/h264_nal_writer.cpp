#include "video/encoders/h264_nal_writer.h"

#include <algorithm>
#include <bit>

namespace nolt {

H264NalWriter::H264NalWriter(ByteBuffer& out, std::uint8_t header) : out_(out) {
    const std::uint8_t prefix[] = {0, 0, 0, 1, header};
    out_.append(prefix);
}

void H264NalWriter::reserve(std::size_t bytes) {
    out_.reserve(out_.size() + bytes);
}

void H264NalWriter::put_byte(std::uint8_t byte) {
    // Three bytes 00 00 0x (x <= 3) would read as a start code or an escape: insert 03.
    if (zero_run_ >= 2 && byte <= 3) {
        const std::size_t at = out_.size();
        out_.resize(at + 1);
        out_[at] = 0x03;
        zero_run_ = 0;
    }
    const std::size_t at = out_.size();
    out_.resize(at + 1);
    out_[at] = byte;
    zero_run_ = byte == 0 ? zero_run_ + 1 : 0;
}

void H264NalWriter::put_bits(std::uint32_t value, int count) {
    for (int i = count - 1; i >= 0; --i) {
        pending_ = pending_ << 1 | (value >> i & 1);
        if (++pending_bits_ == 8) {
            put_byte(static_cast<std::uint8_t>(pending_));
            pending_ = 0;
            pending_bits_ = 0;
        }
    }
}

void H264NalWriter::put_ue(std::uint32_t value) {
    const std::uint64_t coded = std::uint64_t{value} + 1;
    const auto bits = static_cast<int>(std::bit_width(coded));
    put_bits(0, bits - 1);
    // At most 33 bits: written in two parts.
    if (bits > 32)
        put_bits(static_cast<std::uint32_t>(coded >> 32), bits - 32);
    put_bits(static_cast<std::uint32_t>(coded), std::min(bits, 32));
}

void H264NalWriter::put_se(std::int32_t value) {
    const std::int64_t v = value;
    put_ue(static_cast<std::uint32_t>(v > 0 ? 2 * v - 1 : -2 * v));
}

void H264NalWriter::align_with_zeros() {
    if (pending_bits_ != 0)
        put_bits(0, 8 - pending_bits_);
}

void H264NalWriter::put_trailing_bits() {
    put_bits(1, 1);
    align_with_zeros();
}

std::uint8_t* H264NalWriter::append_unescaped(std::size_t count, int trailing_zeros) {
    const std::size_t at = out_.size();
    out_.resize(at + count);
    zero_run_ = trailing_zeros;
    return out_.data() + at;
}

void H264NalWriter::put_samples(const std::uint8_t* samples, std::size_t count) {
    if (count == 0)
        return;
    // Every sample is at least 1, so after the first one no zero run can build up: only the
    // first sample can need an emulation byte.
    put_byte(std::max<std::uint8_t>(samples[0], 1));
    const std::size_t at = out_.size();
    out_.resize(at + count - 1);
    std::uint8_t* dst = out_.data() + at;
    for (std::size_t i = 1; i < count; ++i)
        dst[i - 1] = std::max<std::uint8_t>(samples[i], 1);
    zero_run_ = 0;
}

} // namespace nolt
