#include "crypto/p256_public_key.h"

#include "crypto/internal_fault.h"
#include "crypto/p256_group.h"

#include <openssl/core_names.h>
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

struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};

EVP_PKEY* pkey_from_point(const UncompressedPoint& point) {
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(
        EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    char group_name[] = "prime256v1";
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group_name, 0),
        OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY,
                                          const_cast<std::uint8_t*>(point.data()), point.size()),
        OSSL_PARAM_construct_end()};
    EVP_PKEY* key = nullptr;
    if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params) != 1) {
        internal_fault("p-256 public key");
    }
    return key;
}

} // namespace

std::expected<P256PublicKey, std::string> P256PublicKey::from_sec1(ByteView point) {
    const bool uncompressed = point.size() == uncompressed_size && point[0] == 0x04;
    const bool compressed =
        point.size() == compressed_size && (point[0] == 0x02 || point[0] == 0x03);
    if (!uncompressed && !compressed)
        return std::unexpected("not a P-256 point encoding");

    const EC_GROUP* group = p256_group();
    EcPoint decoded(EC_POINT_new(group));
    BnCtx ctx(BN_CTX_new());
    if (!decoded || !ctx)
        internal_fault("out of memory");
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
    UncompressedPoint normal{};
    if (EC_POINT_point2oct(group, decoded.get(), POINT_CONVERSION_UNCOMPRESSED, normal.data(),
                           normal.size(), ctx.get()) != normal.size()) {
        internal_fault("p-256 point encoding");
    }
    return P256PublicKey(normal, pkey_from_point(normal));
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
    UncompressedPoint point{};
    std::size_t size = 0;
    if (EVP_PKEY_get_octet_string_param(key.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(),
                                        point.size(), &size) != 1 ||
        size != point.size() || point[0] != 0x04) {
        // Not in uncompressed form: let OpenSSL re-encode it.
        auto normal = read_spki_key(key.public_key_der());
        if (!normal)
            internal_fault("p-256 public key");
        return normal->spki_der();
    }
    return encode_spki(point);
}

} // namespace nolt::crypto
