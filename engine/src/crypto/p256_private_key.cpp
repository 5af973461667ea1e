#include "crypto/p256_private_key.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>
#include <openssl/x509.h>

#include "core/log.h"

#include <cstdlib>

namespace nolt {

namespace {

constexpr std::size_t shortest_accepted_scalar = 24;
constexpr char group_name[] = "prime256v1";

struct BnClearFree {
    void operator()(BIGNUM* bn) const { BN_clear_free(bn); }
};
struct BnCtxFree {
    void operator()(BN_CTX* ctx) const { BN_CTX_free(ctx); }
};
struct GroupFree {
    void operator()(EC_GROUP* group) const { EC_GROUP_free(group); }
};
struct PointFree {
    void operator()(EC_POINT* point) const { EC_POINT_free(point); }
};
struct ParamBldFree {
    void operator()(OSSL_PARAM_BLD* bld) const { OSSL_PARAM_BLD_free(bld); }
};
struct ParamFree {
    void operator()(OSSL_PARAM* params) const { OSSL_PARAM_free(params); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
struct OpensslFree {
    void operator()(unsigned char* p) const { OPENSSL_free(p); }
};

using Bignum = std::unique_ptr<BIGNUM, BnClearFree>;

// A key made by this class always has both halves; losing one is an impossible state.
[[noreturn]] void fatal(std::string_view what) {
    log_error(what);
    std::abort();
}

std::string openssl_error(std::string_view what) {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0)
        return std::string(what);
    std::array<char, 256> text{};
    ERR_error_string_n(code, text.data(), text.size());
    return std::string(what) + ": " + text.data();
}

// The public point d*G in uncompressed form, which OpenSSL needs next to the private scalar.
std::expected<std::vector<std::uint8_t>, std::string> public_point(const EC_GROUP* group,
                                                                   const BIGNUM* scalar) {
    std::unique_ptr<BN_CTX, BnCtxFree> ctx(BN_CTX_new());
    std::unique_ptr<EC_POINT, PointFree> point(EC_POINT_new(group));
    if (!ctx || !point)
        return std::unexpected(openssl_error("out of memory"));
    if (EC_POINT_mul(group, point.get(), scalar, nullptr, nullptr, ctx.get()) != 1) {
        return std::unexpected(openssl_error("cannot compute the public key"));
    }
    std::vector<std::uint8_t> encoded(65);
    const std::size_t size = EC_POINT_point2oct(group, point.get(), POINT_CONVERSION_UNCOMPRESSED,
                                                encoded.data(), encoded.size(), ctx.get());
    if (size != encoded.size())
        return std::unexpected(openssl_error("cannot encode the point"));
    return encoded;
}

std::expected<EVP_PKEY*, std::string> key_from_parts(const BIGNUM* scalar,
                                                     const std::vector<std::uint8_t>& point) {
    std::unique_ptr<OSSL_PARAM_BLD, ParamBldFree> builder(OSSL_PARAM_BLD_new());
    if (!builder)
        return std::unexpected(openssl_error("out of memory"));
    if (OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME, group_name, 0) !=
            1 ||
        OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_PRIV_KEY, scalar) != 1 ||
        OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(),
                                         point.size()) != 1) {
        return std::unexpected(openssl_error("cannot build the key parameters"));
    }
    std::unique_ptr<OSSL_PARAM, ParamFree> params(OSSL_PARAM_BLD_to_param(builder.get()));
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(
        EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    if (!params || !ctx)
        return std::unexpected(openssl_error("out of memory"));
    EVP_PKEY* key = nullptr;
    if (EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_KEYPAIR, params.get()) != 1) {
        return std::unexpected(openssl_error("cannot make the key"));
    }
    return key;
}

} // namespace

std::expected<P256PrivateKey, std::string> P256PrivateKey::generate() {
    EVP_PKEY* key = EVP_EC_gen(group_name);
    if (key == nullptr)
        return std::unexpected(openssl_error("cannot generate a P-256 key"));
    return P256PrivateKey(key);
}

std::expected<P256PrivateKey, std::string>
P256PrivateKey::from_scalar(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < shortest_accepted_scalar || bytes.size() > scalar_size) {
        return std::unexpected("the key has " + std::to_string(bytes.size()) +
                               " bytes, not 24 to 32");
    }
    std::unique_ptr<EC_GROUP, GroupFree> group(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1));
    // Leading zero bytes make no difference to the big-endian value, so short input is read
    // as if left-padded.
    Bignum scalar(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
    if (!group || !scalar)
        return std::unexpected(openssl_error("out of memory"));
    if (BN_is_zero(scalar.get()) || BN_cmp(scalar.get(), EC_GROUP_get0_order(group.get())) >= 0) {
        return std::unexpected("the key is not a scalar from 1 to the group order minus 1");
    }
    auto point = public_point(group.get(), scalar.get());
    if (!point)
        return std::unexpected(point.error());
    auto key = key_from_parts(scalar.get(), *point);
    if (!key)
        return std::unexpected(key.error());
    return P256PrivateKey(*key);
}

P256PrivateKey::Scalar P256PrivateKey::scalar() const {
    Scalar out{};
    BIGNUM* raw = nullptr;
    if (EVP_PKEY_get_bn_param(key_.get(), OSSL_PKEY_PARAM_PRIV_KEY, &raw) != 1) {
        fatal("the identity key has no private scalar");
    }
    Bignum scalar(raw);
    if (BN_bn2binpad(scalar.get(), out.data(), static_cast<int>(out.size())) !=
        static_cast<int>(out.size())) {
        fatal("the identity key scalar does not fit 32 bytes");
    }
    return out;
}

std::vector<std::uint8_t> P256PrivateKey::public_key_der() const {
    unsigned char* raw = nullptr;
    const int size = i2d_PUBKEY(key_.get(), &raw);
    if (size <= 0)
        fatal("cannot encode the public key");
    std::unique_ptr<unsigned char, OpensslFree> der(raw);
    return std::vector<std::uint8_t>(der.get(), der.get() + size);
}

} // namespace nolt
