// SHA-256, HMAC, HKDF, AES-GCM, ECDH and the strict key reader, against published vectors.

#include "crypto/aes_gcm.h"
#include "crypto/ecdh.h"
#include "crypto/hmac_sha256.h"
#include "crypto/p256_public_key.h"
#include "crypto/random_source.h"
#include "crypto/sha256.h"
#include "test_support.h"

#include <gtest/gtest.h>

namespace nolt::crypto {
namespace {

using test::hex;
using test::unhex;

TEST(Sha256, KnownDigestsOneShotAndIncremental) {
    EXPECT_EQ(hex(sha256(as_bytes("abc"))),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(hex(sha256({})), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(hex(Sha256().update(as_bytes("a")).update(as_bytes("bc")).finish()),
              hex(sha256(as_bytes("abc"))));
}

TEST(HmacSha256, Rfc4231Case2AndPartsEqualWhole) {
    const auto mac = hmac_sha256(as_bytes("Jefe"), as_bytes("what do ya want for nothing?"));
    EXPECT_EQ(hex(mac), "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    EXPECT_EQ(hex(hmac_sha256(as_bytes("Jefe"),
                              {as_bytes("what do ya "), as_bytes("want for nothing?")})),
              hex(mac));
}

TEST(Hkdf, Rfc5869TestCase1) {
    const Bytes ikm(22, 0x0b);
    const Bytes salt = unhex("000102030405060708090a0b0c");
    const Bytes info = unhex("f0f1f2f3f4f5f6f7f8f9");
    const auto prk = hkdf_extract(salt, ikm);
    EXPECT_EQ(hex(prk), "077709362c2e32df0ddc3f0dc47bba6390b6c73bb50f9c3122ec844ad7c2b3e5");
    EXPECT_EQ(
        hex(hkdf_expand(prk, info, 42)),
        "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
}

TEST(AesGcm, NistVectorAndSplitParts) {
    // GCM test case 14 of McGrew and Viega's GCM paper (256-bit zero key, one zero block).
    AesGcmKey key{};
    AesGcmNonce nonce{};
    const Bytes plaintext(16, 0);
    AesGcm256 aead(key);
    Bytes out(16 + aes_gcm_tag_size);
    const ByteView whole[] = {plaintext};
    aead.seal(nonce, {}, whole, out);
    EXPECT_EQ(hex(out), "cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919");

    // The same message given in pieces seals to the same bytes, with the context reused.
    const ByteView pieces[] = {ByteView(plaintext).subspan(1, 3), ByteView(plaintext).subspan(4)};
    Bytes again(out.size());
    aead.seal(nonce, ByteView(plaintext).first(1), pieces, again);
    EXPECT_EQ(again, out);

    std::array<std::uint8_t, 16> opened{};
    const std::span<std::uint8_t> outputs[] = {opened};
    EXPECT_TRUE(aead.open(nonce, ByteView(out).first(16), ByteView(out).subspan(16), outputs));
    EXPECT_EQ(Bytes(opened.begin(), opened.end()), plaintext);
    out[3] ^= 1;
    EXPECT_FALSE(aead.open(nonce, ByteView(out).first(16), ByteView(out).subspan(16), outputs));
}

// Public key of RFC 6979 A.2.5 (x = C9AF...6721).
constexpr std::string_view rfc_point =
    "0460fed4ba255a9d31c961eb74c6356d68c049b8923b61fa6ce669622e60f29fb6"
    "7903fe1008b8bc99a41ae9e95628bc64f2f1b20c2d7e9f5177a3c294d4462299";
constexpr std::string_view spki_prefix_uncompressed =
    "3059301306072a8648ce3d020106082a8648ce3d030107034200";
constexpr std::string_view spki_prefix_compressed =
    "3039301306072a8648ce3d020106082a8648ce3d030107032200";

TEST(ReadSpkiKey, AcceptsBothPointFormsAndWritesUncompressed) {
    const Bytes uncompressed =
        unhex(std::string(spki_prefix_uncompressed) + std::string(rfc_point));
    auto key = read_spki_key(uncompressed);
    ASSERT_TRUE(key) << key.error();
    EXPECT_EQ(key->spki_der(), uncompressed);
    EXPECT_EQ(key->spki_der().size(), 91u);

    // Compressed: y of the RFC point is odd (...99), so the prefix byte is 03.
    const Bytes compressed =
        unhex(std::string(spki_prefix_compressed) + "03" + std::string(rfc_point.substr(2, 64)));
    auto same = read_spki_key(compressed);
    ASSERT_TRUE(same) << same.error();
    EXPECT_EQ(same->spki_der(), uncompressed);

    // The wrong parity gives the other point of that x, which is also valid but different.
    const Bytes other =
        unhex(std::string(spki_prefix_compressed) + "02" + std::string(rfc_point.substr(2, 64)));
    auto mirrored = read_spki_key(other);
    ASSERT_TRUE(mirrored);
    EXPECT_NE(mirrored->spki_der(), uncompressed);

    // An OpenSSL-made key reads back unchanged.
    const auto generated = P256PrivateKey::generate();
    ASSERT_TRUE(generated);
    auto generated_public = read_spki_key(generated->public_key_der());
    ASSERT_TRUE(generated_public);
    EXPECT_EQ(generated_public->spki_der(), generated->public_key_der());
}

TEST(ReadSpkiKey, RefusesEverythingButTheExactStructure) {
    const std::string good = std::string(spki_prefix_uncompressed) + std::string(rfc_point);
    const std::string x = std::string(rfc_point.substr(2, 64));
    const std::string y = std::string(rfc_point.substr(66, 64));
    struct Case {
        const char* what;
        std::string der_hex;
    };
    const Case cases[] = {
        {"empty", ""},
        {"trailing byte", good + "00"},
        {"truncated", good.substr(0, good.size() - 2)},
        {"hybrid point form 06", std::string(spki_prefix_uncompressed) + "06" + x + y},
        {"point not on the curve",
         std::string(spki_prefix_uncompressed) + "04" + x + y.substr(0, 62) + "00"},
        {"x of the compressed point has no square root (x = 1)",
         std::string(spki_prefix_compressed) + "02" + std::string(62, '0') + "01"},
        {"coordinate equal to p",
         std::string(spki_prefix_uncompressed) + "04" +
             "ffffffff00000001000000000000000000000000ffffffffffffffffffffffff" + y},
        {"point at infinity", "3024301306072a8648ce3d020106082a8648ce3d030107030200"
                              "00"},
        {"other curve (secp384r1 OID)",
         "3059301306072a8648ce3d020106082b81040022000000034200" + std::string(rfc_point)},
        {"long-form outer length", "308159" + good.substr(4)},
        {"unused bits in BIT STRING", good.substr(0, 50) + "01" + good.substr(52)},
        {"RSA algorithm", "3059301306092a864886f70d010101000000034200" + std::string(rfc_point)},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(read_spki_key(unhex(c.der_hex))) << c.what;
    }
}

TEST(Ecdh, BothSidesAgreeOnTheXCoordinate) {
    DeterministicRandom random(7);
    const auto a = P256PrivateKey::generate();
    const auto b = P256PrivateKey::generate();
    ASSERT_TRUE(a && b);
    auto a_public = read_spki_key(a->public_key_der());
    auto b_public = read_spki_key(b->public_key_der());
    ASSERT_TRUE(a_public && b_public);
    EXPECT_EQ(ecdh_p256(*a, *b_public), ecdh_p256(*b, *a_public));
    EXPECT_NE(ecdh_p256(*a, *b_public), SharedSecret{});
}

TEST(RandomSources, DeterministicRepeatsAndScriptedHandsOutInOrder) {
    DeterministicRandom first(42);
    DeterministicRandom second(42);
    DeterministicRandom other(43);
    std::array<std::uint8_t, 50> a{}, b{}, c{};
    first.fill(a);
    second.fill(b);
    other.fill(c);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);

    ScriptedRandom scripted(unhex("0102030405"));
    std::array<std::uint8_t, 2> head{};
    scripted.fill(head);
    EXPECT_EQ(hex(head), "0102");
    EXPECT_EQ(scripted.remaining(), 3u);

    std::array<std::uint8_t, 64> system_bytes{};
    system_random().fill(system_bytes);
    EXPECT_NE(system_bytes, (std::array<std::uint8_t, 64>{}));
}

} // namespace
} // namespace nolt::crypto
