#include "crypto/p256_private_key.h"

#include "crypto/p256_group.h"
#include "crypto/p256_public_key.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>

namespace nolt {

namespace {

constexpr std::size_t shortest_accepted_scalar = 24;

P256PrivateKey::Point public_point_of(const P256PrivateKey::Scalar& scalar) {
    const crypto::Bignum secret = crypto::secret_bignum(scalar);
    const crypto::BnCtx ctx = crypto::new_bn_ctx();
    const crypto::EcPoint point = crypto::multiply_generator(secret.get(), ctx.get());
    return crypto::encode_uncompressed(point.get(), ctx.get());
}

} // namespace

P256PrivateKey::P256PrivateKey(const Scalar& scalar, const Point& public_point)
    : scalar_(scalar), public_point_(public_point) {}

P256PrivateKey::P256PrivateKey(P256PrivateKey&& other) noexcept
    : scalar_(other.scalar_), public_point_(other.public_point_) {
    OPENSSL_cleanse(other.scalar_.data(), other.scalar_.size());
}

P256PrivateKey& P256PrivateKey::operator=(P256PrivateKey&& other) noexcept {
    if (this != &other) {
        scalar_ = other.scalar_;
        public_point_ = other.public_point_;
        OPENSSL_cleanse(other.scalar_.data(), other.scalar_.size());
    }
    return *this;
}

P256PrivateKey::~P256PrivateKey() {
    OPENSSL_cleanse(scalar_.data(), scalar_.size());
}

std::expected<P256PrivateKey, std::string> P256PrivateKey::generate() {
    Scalar scalar{};
    // Rejection sampling: a draw outside 1 ... n-1 (chance about 2^-32) is drawn again.
    do {
        if (RAND_priv_bytes(scalar.data(), static_cast<int>(scalar.size())) != 1)
            return std::unexpected("cannot generate a P-256 key: no random bytes");
    } while (!crypto::is_valid_p256_scalar(scalar));
    P256PrivateKey key(scalar, public_point_of(scalar));
    OPENSSL_cleanse(scalar.data(), scalar.size());
    return key;
}

std::expected<P256PrivateKey, std::string>
P256PrivateKey::from_scalar(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < shortest_accepted_scalar || bytes.size() > scalar_size) {
        return std::unexpected("the key has " + std::to_string(bytes.size()) +
                               " bytes, not 24 to 32");
    }
    // Leading zero bytes make no difference to the big-endian value, so short input is read
    // as if left-padded.
    Scalar scalar{};
    std::copy(bytes.begin(), bytes.end(), scalar.end() - static_cast<std::ptrdiff_t>(bytes.size()));
    if (!crypto::is_valid_p256_scalar(scalar)) {
        OPENSSL_cleanse(scalar.data(), scalar.size());
        return std::unexpected("the key is not a scalar from 1 to the group order minus 1");
    }
    P256PrivateKey key(scalar, public_point_of(scalar));
    OPENSSL_cleanse(scalar.data(), scalar.size());
    return key;
}

std::vector<std::uint8_t> P256PrivateKey::public_key_der() const {
    return crypto::encode_spki(public_point_);
}

} // namespace nolt
