#include "crypto/ecdsa_signature.h"

#include <algorithm>

namespace nolt::crypto {

namespace {

constexpr std::uint8_t sequence_tag = 0x30;
constexpr std::uint8_t integer_tag = 0x02;
constexpr std::size_t magnitude_size = 32;

// Reads one INTEGER at `pos`, advancing it; the value lands left-padded in `out`.
std::expected<void, std::string> read_integer(ByteView der, std::size_t& pos,
                                              std::array<std::uint8_t, 32>& out) {
    if (der.size() - pos < 2 || der[pos] != integer_tag) {
        return std::unexpected("expected an INTEGER");
    }
    const std::size_t length = der[pos + 1];
    pos += 2;
    // Long-form lengths are never minimal for integers this small.
    if (length == 0 || length >= 0x80 || der.size() - pos < length) {
        return std::unexpected("bad INTEGER length");
    }
    ByteView content = der.subspan(pos, length);
    pos += length;
    if (content[0] & 0x80)
        return std::unexpected("negative INTEGER");
    if (content[0] == 0x00) {
        // A leading zero is only allowed to keep the next byte's high bit from reading as a sign.
        if (content.size() == 1 || !(content[1] & 0x80)) {
            return std::unexpected("INTEGER not minimally encoded");
        }
        content = content.subspan(1);
    }
    if (content.size() > magnitude_size)
        return std::unexpected("INTEGER too large");
    out.fill(0);
    std::copy(content.begin(), content.end(),
              out.end() - static_cast<std::ptrdiff_t>(content.size()));
    return {};
}

// Appends the minimal INTEGER encoding of `value` at `out`; returns the bytes written.
std::size_t write_integer(std::uint8_t* out, const std::array<std::uint8_t, 32>& value) {
    auto first = std::find_if(value.begin(), value.end(), [](std::uint8_t b) { return b != 0; });
    if (first == value.end())
        first = value.end() - 1; // zero is one 0x00 byte
    const bool pad = (*first & 0x80) != 0;
    const auto magnitude = static_cast<std::size_t>(value.end() - first);
    std::size_t pos = 0;
    out[pos++] = integer_tag;
    out[pos++] = static_cast<std::uint8_t>(magnitude + (pad ? 1 : 0));
    if (pad)
        out[pos++] = 0x00;
    std::copy(first, value.end(), out + pos);
    return pos + magnitude;
}

} // namespace

std::expected<EcdsaSignature, std::string> parse_der_signature(ByteView der) {
    if (der.size() < 2 || der[0] != sequence_tag)
        return std::unexpected("expected a SEQUENCE");
    const std::size_t length = der[1];
    if (length >= 0x80 || length != der.size() - 2) {
        return std::unexpected("SEQUENCE length does not fill the signature");
    }
    EcdsaSignature signature;
    std::size_t pos = 2;
    if (auto r = read_integer(der, pos, signature.r); !r)
        return std::unexpected(r.error());
    if (auto s = read_integer(der, pos, signature.s); !s)
        return std::unexpected(s.error());
    if (pos != der.size())
        return std::unexpected("bytes after the second INTEGER");
    return signature;
}

Bytes encode_der_signature(const EcdsaSignature& signature) {
    std::array<std::uint8_t, 72> buffer{};
    std::size_t length = 2;
    length += write_integer(buffer.data() + length, signature.r);
    length += write_integer(buffer.data() + length, signature.s);
    buffer[0] = sequence_tag;
    buffer[1] = static_cast<std::uint8_t>(length - 2);
    return Bytes(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(length));
}

} // namespace nolt::crypto
