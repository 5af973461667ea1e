#include "crypto/ecdsa.h"

#include "crypto/hmac_sha256.h"
#include "crypto/internal_fault.h"
#include "crypto/p256_group.h"

#include <openssl/crypto.h>

namespace nolt::crypto {

namespace {

constexpr std::uint8_t zero_byte[1] = {0x00};
constexpr std::uint8_t one_byte[1] = {0x01};

// bits2octets of RFC 6979 for a 256-bit hash and a 256-bit order: the hash taken mod n,
// which needs at most one subtraction.
Scalar reduce_mod_order(const Sha256Digest& hash) {
    const auto& n = p256_order_bytes();
    Scalar reduced = hash;
    if (std::lexicographical_compare(reduced.begin(), reduced.end(), n.begin(), n.end())) {
        return reduced;
    }
    int borrow = 0;
    for (int i = 31; i >= 0; --i) {
        const int diff = reduced[i] - n[i] - borrow;
        borrow = diff < 0 ? 1 : 0;
        reduced[i] = static_cast<std::uint8_t>(diff + (borrow << 8));
    }
    return reduced;
}

// The arithmetic of one signature on the shared group and the shared Montgomery context of n;
// every intermediate that depends on a secret is flagged for OpenSSL's constant-time code paths.
class SignatureMath {
  public:
    SignatureMath() : ctx_(new_bn_ctx()) {}

    static const BIGNUM* order() { return EC_GROUP_get0_order(p256_group()); }

    // r = x(kG) mod n.
    Bignum r_from_nonce(const BIGNUM* k) {
        const EcPoint point = multiply_generator(k, ctx_.get());
        Bignum x = new_bignum();
        Bignum r = new_bignum();
        if (EC_POINT_get_affine_coordinates(p256_group(), point.get(), x.get(), nullptr,
                                            ctx_.get()) != 1 ||
            BN_nnmod(r.get(), x.get(), order(), ctx_.get()) != 1) {
            internal_fault("ecdsa r");
        }
        return r;
    }

    // s = k^-1 (e + r d) mod n, with the inverse as k^(n-2) (Fermat) in constant time.
    Bignum s_from(const BIGNUM* k, const BIGNUM* r, const BIGNUM* e, const BIGNUM* d) {
        Bignum n_minus_2 = new_bignum();
        Bignum k_inverse = secret();
        Bignum d_mont = secret();
        Bignum k_inverse_mont = secret();
        Bignum sum = secret();
        Bignum s = new_bignum();
        BN_CTX* ctx = ctx_.get();
        BN_MONT_CTX* mont = p256_order_montgomery();
        if (BN_copy(n_minus_2.get(), order()) == nullptr || BN_sub_word(n_minus_2.get(), 2) != 1 ||
            BN_mod_exp_mont_consttime(k_inverse.get(), k, n_minus_2.get(), order(), ctx, mont) !=
                1 ||
            BN_to_montgomery(d_mont.get(), d, mont, ctx) != 1 ||
            BN_mod_mul_montgomery(sum.get(), d_mont.get(), r, mont, ctx) != 1 ||
            BN_mod_add_quick(sum.get(), sum.get(), e, order()) != 1 ||
            BN_to_montgomery(k_inverse_mont.get(), k_inverse.get(), mont, ctx) != 1 ||
            BN_mod_mul_montgomery(s.get(), k_inverse_mont.get(), sum.get(), mont, ctx) != 1) {
            internal_fault("ecdsa s");
        }
        return s;
    }

  private:
    static Bignum secret() {
        Bignum bn = new_bignum();
        BN_set_flags(bn.get(), BN_FLG_CONSTTIME);
        return bn;
    }

    BnCtx ctx_;
};

} // namespace

Rfc6979Nonces::Rfc6979Nonces(const Scalar& private_scalar, const Sha256Digest& message_hash) {
    const Scalar h1 = reduce_mod_order(message_hash);
    v_.fill(0x01);
    k_.fill(0x00);
    k_ = hmac_sha256(k_, {v_, zero_byte, private_scalar, h1});
    v_ = hmac_sha256(k_, v_);
    k_ = hmac_sha256(k_, {v_, one_byte, private_scalar, h1});
    v_ = hmac_sha256(k_, v_);
}

Rfc6979Nonces::~Rfc6979Nonces() {
    OPENSSL_cleanse(k_.data(), k_.size());
    OPENSSL_cleanse(v_.data(), v_.size());
}

Scalar Rfc6979Nonces::next() {
    if (started_) {
        k_ = hmac_sha256(k_, {v_, zero_byte});
        v_ = hmac_sha256(k_, v_);
    }
    started_ = true;
    for (;;) {
        // qlen = hlen = 256: one HMAC block is a whole candidate.
        v_ = hmac_sha256(k_, v_);
        if (is_valid_p256_scalar(v_))
            return v_;
        k_ = hmac_sha256(k_, {v_, zero_byte});
        v_ = hmac_sha256(k_, v_);
    }
}

EcdsaSignature sign_p256_digest(const Scalar& private_scalar, const Sha256Digest& digest) {
    if (!is_valid_p256_scalar(private_scalar))
        internal_fault("ecdsa key");
    SignatureMath math;
    const Bignum d = secret_bignum(private_scalar);
    const Scalar e_bytes = reduce_mod_order(digest);
    const Bignum e = bignum_from_bytes(e_bytes.data(), e_bytes.size());
    Rfc6979Nonces nonces(private_scalar, digest);
    for (;;) {
        Scalar k_bytes = nonces.next();
        const Bignum k = secret_bignum(k_bytes);
        OPENSSL_cleanse(k_bytes.data(), k_bytes.size());
        const Bignum r = math.r_from_nonce(k.get());
        if (BN_is_zero(r.get()))
            continue;
        const Bignum s = math.s_from(k.get(), r.get(), e.get(), d.get());
        if (BN_is_zero(s.get()))
            continue;
        return EcdsaSignature{bignum_to_32(r.get()), bignum_to_32(s.get())};
    }
}

Bytes sign_p256(const P256PrivateKey& key, ByteView message) {
    P256PrivateKey::Scalar scalar = key.scalar();
    const EcdsaSignature signature = sign_p256_digest(scalar, sha256(message));
    OPENSSL_cleanse(scalar.data(), scalar.size());
    return encode_der_signature(signature);
}

bool verify_p256(const P256PublicKey& key, ByteView message, ByteView der_signature) {
    const auto parsed = parse_der_signature(der_signature);
    if (!parsed || !is_valid_p256_scalar(parsed->r) || !is_valid_p256_scalar(parsed->s)) {
        return false;
    }
    // Only public values take part, so the plain (variable-time) arithmetic is fine. The steps
    // are those of OpenSSL's own verification: w = s^-1, u1 = e w, u2 = r w, R = u1 G + u2 Q,
    // valid when R is not the point at infinity and x(R) mod n = r.
    const Scalar e_bytes = reduce_mod_order(sha256(message));
    const BIGNUM* n = SignatureMath::order();
    const BnCtx ctx = new_bn_ctx();
    const Bignum r = bignum_from_bytes(parsed->r.data(), parsed->r.size());
    const Bignum s = bignum_from_bytes(parsed->s.data(), parsed->s.size());
    const Bignum e = bignum_from_bytes(e_bytes.data(), e_bytes.size());
    Bignum w = new_bignum();
    Bignum u1 = new_bignum();
    Bignum u2 = new_bignum();
    Bignum x = new_bignum();
    EcPoint sum = new_point();
    if (BN_mod_inverse(w.get(), s.get(), n, ctx.get()) == nullptr ||
        BN_mod_mul(u1.get(), e.get(), w.get(), n, ctx.get()) != 1 ||
        BN_mod_mul(u2.get(), r.get(), w.get(), n, ctx.get()) != 1 ||
        EC_POINT_mul(p256_group(), sum.get(), u1.get(), key.ec_point(), u2.get(), ctx.get()) != 1) {
        internal_fault("ecdsa verify");
    }
    if (EC_POINT_is_at_infinity(p256_group(), sum.get()) == 1)
        return false;
    if (EC_POINT_get_affine_coordinates(p256_group(), sum.get(), x.get(), nullptr, ctx.get()) !=
            1 ||
        BN_nnmod(x.get(), x.get(), n, ctx.get()) != 1) {
        internal_fault("ecdsa verify");
    }
    return BN_cmp(x.get(), r.get()) == 0;
}

} // namespace nolt::crypto
