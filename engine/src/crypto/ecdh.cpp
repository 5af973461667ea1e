#include "crypto/ecdh.h"

#include "crypto/internal_fault.h"
#include "crypto/p256_group.h"

#include <openssl/crypto.h>

#include <memory>

namespace nolt::crypto {

namespace {
// The product is the shared secret: cleared before its memory is given back.
struct PointClearFree {
    void operator()(EC_POINT* point) const { EC_POINT_clear_free(point); }
};
} // namespace

SharedSecret ecdh_p256(const P256PrivateKey& own, const P256PublicKey& peer) {
    // The peer point was checked to lie on the curve when it was read, and P-256 has
    // cofactor 1, so no further check of it is needed. The multiplication is the one OpenSSL's
    // own key agreement uses (constant in time in the secret scalar), on the shared group, so
    // no key object has to be built per agreement. A failure here is not a peer's doing.
    P256PrivateKey::Scalar scalar = own.scalar();
    const Bignum secret = secret_bignum(scalar);
    OPENSSL_cleanse(scalar.data(), scalar.size());
    const BnCtx ctx = new_bn_ctx();
    std::unique_ptr<EC_POINT, PointClearFree> product(EC_POINT_new(p256_group()));
    Bignum x = new_bignum();
    BN_set_flags(x.get(), BN_FLG_CONSTTIME);
    if (!product ||
        EC_POINT_mul(p256_group(), product.get(), nullptr, peer.ec_point(), secret.get(),
                     ctx.get()) != 1 ||
        EC_POINT_get_affine_coordinates(p256_group(), product.get(), x.get(), nullptr, ctx.get()) !=
            1) {
        internal_fault("ecdh");
    }
    return bignum_to_32(x.get());
}

} // namespace nolt::crypto
