#include "crypto/ecdh.h"

#include "crypto/internal_fault.h"

#include <openssl/evp.h>

#include <memory>

namespace nolt::crypto {

namespace {
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
} // namespace

SharedSecret ecdh_p256(const P256PrivateKey& own, const P256PublicKey& peer) {
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new(own.get(), nullptr));
    SharedSecret secret{};
    std::size_t length = secret.size();
    // The peer point was checked to lie on the curve when it was read, and P-256 has
    // cofactor 1, so OpenSSL's own check (a further full scalar multiplication) is skipped.
    // A failure here is not a peer's doing.
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 ||
        EVP_PKEY_derive_set_peer_ex(ctx.get(), peer.get(), 0) != 1 ||
        EVP_PKEY_derive(ctx.get(), secret.data(), &length) != 1 || length != secret.size()) {
        internal_fault("ecdh");
    }
    return secret;
}

} // namespace nolt::crypto
