#include "crypto/p256_public_key.h"

#include "crypto/internal_fault.h"
#include "crypto/p256_group.h"

#include <openssl/err.h>

#include <algorithm>

namespace nolt::crypto {

namespace {

// DER is unique: with the algorithm fixed, only the point's form changes the bytes in front
// of it, so the whole header is one of two constant strings.
constexpr std::uint8_t algorithm_identifier[] = {
    0x30, 0x13,                                                 // SEQUENCE
    0x06, 0x07, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01,       // 1.2.840.10045.2.1
    0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07, // 1.2.840.10045.3.1.7
};
constexpr std::size_t uncompressed_size = 65;
constexpr std::size_t compressed_size = 33;

constexpr std::size_t spki_header_size = 2 + sizeof algorithm_identifier + 3;

// SEQUENCE header, the algorithm, then BIT STRING header with 0 unused bits; the point follows.
std::array<std::uint8_t, spki_header_size> spki_header(std::size_t point_size) {
    const auto bit_string_length = static_cast<std::uint8_t>(point_size + 1);
    std::array<std::uint8_t, spki_header_size> header{};
    header[0] = 0x30;
    header[1] = static_cast<std::uint8_t>(sizeof algorithm_identifier + 2 + bit_string_length);
    std::copy(std::begin(algorithm_identifier), std::end(algorithm_identifier), header.begin() + 2);
    header[spki_header_size - 3] = 0x03;
    header[spki_header_size - 2] = bit_string_length;
    header[spki_header_size - 1] = 0x00;
    return header;
}

} // namespace

std::expected<P256PublicKey, std::string> P256PublicKey::from_sec1(ByteView point) {
    const bool uncompressed = point.size() == uncompressed_size && point[0] == 0x04;
    const bool compressed =
        point.size() == compressed_size && (point[0] == 0x02 || point[0] == 0x03);
    if (!uncompressed && !compressed)
        return std::unexpected("not a P-256 point encoding");

    const EC_GROUP* group = p256_group();
    EcPoint decoded = new_point();
    BnCtx ctx = new_bn_ctx();
    // oct2point refuses coordinates of p or more, points off the curve and compressed x values
    // without a square root.
    if (EC_POINT_oct2point(group, decoded.get(), point.data(), point.size(), ctx.get()) != 1) {
        ERR_clear_error();
        return std::unexpected("point not on the curve");
    }
    if (EC_POINT_is_at_infinity(group, decoded.get()) == 1 ||
        EC_POINT_is_on_curve(group, decoded.get(), ctx.get()) != 1) {
        ERR_clear_error();
        return std::unexpected("point not on the curve");
    }
    // An uncompressed point that decoded is already in the normal form; only a compressed one
    // needs its y worked out (which costs a field inversion).
    UncompressedPoint normal{};
    if (uncompressed)
        std::copy(point.begin(), point.end(), normal.begin());
    else
        normal = encode_uncompressed(decoded.get(), ctx.get());
    return P256PublicKey(normal, std::move(decoded));
}

Bytes P256PublicKey::spki_der() const {
    return encode_spki(point_);
}

std::expected<P256PublicKey, std::string> read_spki_key(ByteView der) {
    for (std::size_t point_size : {uncompressed_size, compressed_size}) {
        const auto header = spki_header(point_size);
        if (der.size() != header.size() + point_size)
            continue;
        if (!std::equal(header.begin(), header.end(), der.begin()))
            continue;
        return P256PublicKey::from_sec1(der.subspan(header.size()));
    }
    return std::unexpected("not a P-256 SubjectPublicKeyInfo");
}

Bytes encode_spki(const UncompressedPoint& point) {
    const auto header = spki_header(point.size());
    Bytes der(header.size() + point.size());
    std::copy(header.begin(), header.end(), der.begin());
    std::copy(point.begin(), point.end(), der.begin() + static_cast<std::ptrdiff_t>(header.size()));
    return der;
}

Bytes public_spki(const P256PrivateKey& key) {
    return encode_spki(key.public_point());
}

} // namespace nolt::crypto
