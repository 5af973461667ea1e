// The key, ECDH and ECDSA code does its own arithmetic on OpenSSL's group (no key objects per
// handshake); OpenSSL's high-level EVP interface, fed the same keys, is the independent judge.

#include "crypto/ecdh.h"
#include "crypto/ecdsa.h"
#include "crypto/p256_group.h"
#include "crypto/p256_public_key.h"

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace nolt::crypto {
namespace {

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// An OpenSSL-generated key and the same key as ours (from its scalar).
struct KeyPair {
    Pkey openssl;
    P256PrivateKey ours;
};

KeyPair make_pair() {
    Pkey key(EVP_EC_gen("prime256v1"));
    BIGNUM* raw = nullptr;
    if (!key || EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_PRIV_KEY, &raw) != 1)
        std::abort();
    const Bignum scalar(raw);
    auto ours = P256PrivateKey::from_scalar(bignum_to_32(scalar.get()));
    if (!ours)
        std::abort();
    return {std::move(key), std::move(*ours)};
}

Bytes openssl_public_der(EVP_PKEY* key) {
    unsigned char* raw = nullptr;
    const int size = i2d_PUBKEY(key, &raw);
    Bytes der(raw, raw + (size > 0 ? size : 0));
    OPENSSL_free(raw);
    return der;
}

// The same SPKI with the point compressed (02/03 by the parity of y).
Bytes compressed_spki(const P256PrivateKey::Point& point) {
    Bytes der = {0x30, 0x39, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01,
                 0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07, 0x03, 0x22, 0x00};
    der.push_back(static_cast<std::uint8_t>(0x02 | (point[64] & 1)));
    der.insert(der.end(), point.begin() + 1, point.begin() + 33);
    return der;
}

Bytes openssl_sign(EVP_PKEY* key, ByteView message) {
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    Bytes signature(80);
    std::size_t size = signature.size();
    if (EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key) != 1 ||
        EVP_DigestSign(ctx.get(), signature.data(), &size, message.data(), message.size()) != 1) {
        ADD_FAILURE() << "EVP_DigestSign";
    }
    signature.resize(size);
    return signature;
}

bool openssl_verify(EVP_PKEY* key, ByteView message, ByteView signature) {
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    return EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key) == 1 &&
           EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(),
                            message.size()) == 1;
}

SharedSecret openssl_derive(EVP_PKEY* own, EVP_PKEY* peer) {
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new(own, nullptr));
    SharedSecret secret{};
    std::size_t size = secret.size();
    if (EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), peer) != 1 ||
        EVP_PKEY_derive(ctx.get(), secret.data(), &size) != 1 || size != secret.size()) {
        ADD_FAILURE() << "EVP_PKEY_derive";
    }
    return secret;
}

// n - s: the other valid signature for the same r, which OpenSSL and the headsets accept too.
Bytes with_negated_s(ByteView der) {
    auto parsed = parse_der_signature(der);
    if (!parsed)
        std::abort();
    const BnCtx ctx = new_bn_ctx();
    const Bignum s = bignum_from_bytes(parsed->s.data(), parsed->s.size());
    Bignum negated = new_bignum();
    BN_sub(negated.get(), EC_GROUP_get0_order(p256_group()), s.get());
    parsed->s = bignum_to_32(negated.get());
    return encode_der_signature(*parsed);
}

TEST(OpensslInterop, KeysFromScalarsHaveOpensslsPublicPoint) {
    for (int i = 0; i < 8; ++i) {
        const KeyPair pair = make_pair();
        EXPECT_EQ(pair.ours.public_key_der(), openssl_public_der(pair.openssl.get()));
        EXPECT_EQ(public_spki(pair.ours), openssl_public_der(pair.openssl.get()));
    }
}

TEST(OpensslInterop, SignaturesVerifyBothWays) {
    const KeyPair signer = make_pair();
    const KeyPair stranger = make_pair();
    auto public_key = read_spki_key(signer.ours.public_key_der());
    auto public_compressed = read_spki_key(compressed_spki(signer.ours.public_point()));
    ASSERT_TRUE(public_key && public_compressed);
    for (int i = 0; i < 16; ++i) {
        const std::string text = "transcript " + std::to_string(i);
        const ByteView message = as_bytes(text);
        SCOPED_TRACE(text);

        // OpenSSL's signatures (random nonces, s in either half) pass ours, as does n - s.
        const Bytes theirs = openssl_sign(signer.openssl.get(), message);
        EXPECT_TRUE(verify_p256(*public_key, message, theirs));
        EXPECT_TRUE(verify_p256(*public_compressed, message, theirs));
        EXPECT_TRUE(verify_p256(*public_key, message, with_negated_s(theirs)));
        EXPECT_FALSE(verify_p256(*public_key, as_bytes(text + "."), theirs));
        EXPECT_FALSE(
            verify_p256(*public_key, message, openssl_sign(stranger.openssl.get(), message)));

        // Ours pass OpenSSL's verification; a changed byte fails both.
        const Bytes mine = sign_p256(signer.ours, message);
        EXPECT_TRUE(openssl_verify(signer.openssl.get(), message, mine));
        EXPECT_FALSE(openssl_verify(stranger.openssl.get(), message, mine));
        Bytes altered = mine;
        altered[altered.size() - 1] ^= 0x01;
        EXPECT_FALSE(verify_p256(*public_key, message, altered));
        EXPECT_FALSE(openssl_verify(signer.openssl.get(), message, altered));
    }
}

TEST(OpensslInterop, AgreementMatchesOpensslsDerivation) {
    for (int i = 0; i < 8; ++i) {
        const KeyPair own = make_pair();
        const KeyPair peer = make_pair();
        auto peer_public = read_spki_key(peer.ours.public_key_der());
        auto peer_compressed = read_spki_key(compressed_spki(peer.ours.public_point()));
        ASSERT_TRUE(peer_public && peer_compressed);
        const SharedSecret expected = openssl_derive(own.openssl.get(), peer.openssl.get());
        EXPECT_EQ(ecdh_p256(own.ours, *peer_public), expected);
        EXPECT_EQ(ecdh_p256(own.ours, *peer_compressed), expected);
    }
}

TEST(OpensslInterop, AKeyMovedOverAnotherActsAsTheNewOne) {
    // The connection layer replaces keys by assignment; nothing of the old key may survive in
    // the object (its public point is kept next to the scalar).
    KeyPair first = make_pair();
    KeyPair second = make_pair();
    P256PrivateKey key = std::move(first.ours);
    key = std::move(second.ours);
    EXPECT_EQ(key.public_key_der(), openssl_public_der(second.openssl.get()));
    const Bytes signature = sign_p256(key, as_bytes("after the change"));
    EXPECT_TRUE(openssl_verify(second.openssl.get(), as_bytes("after the change"), signature));
    auto peer = read_spki_key(openssl_public_der(first.openssl.get()));
    ASSERT_TRUE(peer);
    EXPECT_EQ(ecdh_p256(key, *peer), openssl_derive(second.openssl.get(), first.openssl.get()));
}

} // namespace
} // namespace nolt::crypto
