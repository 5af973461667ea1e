// Deterministic ECDSA (RFC 6979 A.2.5 vectors), strict DER signatures and verification.

#include "crypto/ecdsa.h"
#include "crypto/p256_group.h"
#include "test_support.h"

#include <gtest/gtest.h>

namespace nolt::crypto {
namespace {

using test::hex;
using test::unhex;

constexpr std::string_view rfc_x =
    "c9afa9d845ba75166b5c215767b1d6934e50c3db36e89b127b8a622b120f6721";

struct Rfc6979Vector {
    const char* message;
    const char* k;
    const char* r;
    const char* s;
};

constexpr Rfc6979Vector rfc_vectors[] = {
    {"sample", "a6e3c57dd01abe90086538398355dd4c3b17aa873382b0f24d6129493d8aad60",
     "efd48b2aacb6a8fd1140dd9cd45e81d69d2c877b56aaf991c34d0ea84eaf3716",
     "f7cb1c942d657c41d436c7a1b6e29f65f3e900dbb9aff4064dc4ab2f843acda8"},
    {"test", "d16b6ae827f17175e040871a1c7ec3500192c4c92677336ec2537acaee0008e0",
     "f1abb023518351cd71d881567b1ea663ed3efcf6c5132b354f28d3b0b7d38367",
     "019f4113742a2b14bd25926b49c649155f267e60d3814b4c0cc84250e46f0083"},
};

Scalar scalar_of(std::string_view h) {
    Scalar out{};
    const Bytes bytes = unhex(h);
    std::copy(bytes.begin(), bytes.end(), out.begin());
    return out;
}

TEST(Rfc6979, P256Sha256VectorsGiveTheRfcNonceAndSignature) {
    const auto key = test::key_from_hex(rfc_x);
    for (const auto& v : rfc_vectors) {
        SCOPED_TRACE(v.message);
        const auto digest = sha256(as_bytes(v.message));
        Rfc6979Nonces nonces(scalar_of(rfc_x), digest);
        EXPECT_EQ(hex(nonces.next()), v.k);

        const EcdsaSignature signature = sign_p256_digest(scalar_of(rfc_x), digest);
        EXPECT_EQ(hex(signature.r), v.r);
        EXPECT_EQ(hex(signature.s), v.s);

        // Through the key object and DER: the same signature, and it verifies.
        const Bytes der = sign_p256(key, as_bytes(v.message));
        EXPECT_EQ(der, encode_der_signature(signature));
        auto public_key = read_spki_key(key.public_key_der());
        ASSERT_TRUE(public_key);
        EXPECT_TRUE(verify_p256(*public_key, as_bytes(v.message), der));
        EXPECT_FALSE(verify_p256(*public_key, as_bytes("other"), der));
    }
}

TEST(Rfc6979, PythonAgreesThatTheVectorsAreValidSignaturesFromK) {
    for (const auto& v : rfc_vectors) {
        const auto answer = test::run_crosscheck({{"mode", "ecdsa"},
                                                  {"x", rfc_x},
                                                  {"message", v.message},
                                                  {"k", v.k},
                                                  {"r", v.r},
                                                  {"s", v.s}});
        ASSERT_FALSE(answer.is_null());
        EXPECT_TRUE(answer["valid"].get<bool>()) << v.message;
        EXPECT_EQ(answer["r_from_k"].get<std::string>(), v.r);
    }
}

TEST(Rfc6979, LaterCandidatesAreInRangeAndDistinct) {
    Rfc6979Nonces nonces(scalar_of(rfc_x), sha256(as_bytes("sample")));
    const Scalar first = nonces.next();
    const Scalar second = nonces.next();
    EXPECT_NE(first, second);
    EXPECT_TRUE(is_valid_p256_scalar(second));
}

TEST(DerSignature, EncodesMinimallyAndRoundTrips) {
    EcdsaSignature small{};
    small.r[31] = 1;
    small.s[31] = 0x80; // needs a leading zero to stay positive
    EXPECT_EQ(hex(encode_der_signature(small)), "3007020101020200"
                                                "80");
    EcdsaSignature large{};
    large.r.fill(0xff);
    large.s.fill(0x7f);
    const Bytes der = encode_der_signature(large);
    EXPECT_EQ(der.size(), 2u + 35u + 34u);
    auto parsed = parse_der_signature(der);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->r, large.r);
    EXPECT_EQ(parsed->s, large.s);
}

TEST(DerSignature, RefusesBerAndMalformedEncodings) {
    struct Case {
        const char* what;
        const char* der_hex;
    };
    const Case cases[] = {
        {"empty", ""},
        {"not a sequence", "3106020101020101"},
        {"trailing byte", "300602010102010100"},
        {"sequence length too long", "3007020101020101"},
        {"sequence length too short", "3005020101020101"},
        {"long-form sequence length", "30810602010102010 1"},
        {"long-form integer length", "3007028101010201 01"},
        {"zero-length integer", "30050200020101"},
        {"negative integer", "3006020181020101"},
        {"superfluous leading zero", "300702020001020101"},
        {"single 00 then small byte padding", "3008020300007f020101"},
        {"third element", "3009020101020101020101"},
        {"integer magnitude of 33 bytes",
         "30260221"
         "01"
         "0000000000000000000000000000000000000000000000000000000000000001"
         "020101"},
        {"wrong inner tag", "3006030101020101"},
    };
    for (const Case& c : cases) {
        std::string h = c.der_hex;
        std::erase(h, ' ');
        EXPECT_FALSE(parse_der_signature(unhex(h))) << c.what;
    }
    // 33 content bytes are fine when the first is the sign-keeping zero.
    EXPECT_TRUE(parse_der_signature(
        unhex("3026022100ff00000000000000000000000000000000000000000000000000000000000001020101")));
}

TEST(VerifyP256, RefusesOutOfRangeAndNonCanonicalSignatures) {
    const auto key = test::key_from_hex(rfc_x);
    auto public_key = read_spki_key(key.public_key_der());
    ASSERT_TRUE(public_key);
    const Bytes message = test::bytes_of("sample");
    const EcdsaSignature good = sign_p256_digest(scalar_of(rfc_x), sha256(message));
    ASSERT_TRUE(verify_p256(*public_key, message, encode_der_signature(good)));

    // r or s outside 1 ... n-1 is refused before any curve arithmetic.
    EcdsaSignature zero_r = good;
    zero_r.r.fill(0);
    EXPECT_FALSE(verify_p256(*public_key, message, encode_der_signature(zero_r)));
    EcdsaSignature r_is_n = good;
    r_is_n.r = p256_order_bytes();
    EXPECT_FALSE(verify_p256(*public_key, message, encode_der_signature(r_is_n)));

    // The same signature with a BER-style padded integer is refused although the numbers match.
    Bytes der = encode_der_signature(good);
    Bytes padded = {0x30, static_cast<std::uint8_t>(der[1] + 1), 0x02,
                    static_cast<std::uint8_t>(der[3] + 1), 0x00};
    padded.insert(padded.end(), der.begin() + 4, der.end());
    EXPECT_FALSE(verify_p256(*public_key, message, padded));
    Bytes trailing = der;
    trailing.push_back(0);
    EXPECT_FALSE(verify_p256(*public_key, message, trailing));
}

} // namespace
} // namespace nolt::crypto
