// The identity key judged by the openssl command-line tool: the stored 32 bytes, wrapped in a
// fixed PKCS#8 prefix, must be a valid P-256 key whose public half matches ours.

#include "crypto/p256_private_key.h"
#include "state_test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace nolt {
namespace {

using testing_support::read_bytes;
using testing_support::TempDir;
using testing_support::write_bytes;

// PKCS#8 PrivateKeyInfo for id-ecPublicKey / prime256v1 holding an ECPrivateKey without the
// optional members; the 32 scalar bytes follow.
const std::vector<std::uint8_t> pkcs8_prefix{0x30, 0x41, 0x02, 0x01, 0x00, 0x30, 0x13, 0x06, 0x07,
                                             0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01, 0x06, 0x08,
                                             0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07, 0x04,
                                             0x27, 0x30, 0x25, 0x02, 0x01, 0x01, 0x04, 0x20};

struct CommandResult {
    int status = -1;
    std::string output;
};

CommandResult run(const std::string& command) {
    CommandResult result;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr)
        return result;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
        result.output += buffer;
    result.status = ::pclose(pipe);
    return result;
}

std::vector<std::uint8_t> pkcs8_of(const P256PrivateKey::Scalar& scalar) {
    auto der = pkcs8_prefix;
    der.insert(der.end(), scalar.begin(), scalar.end());
    return der;
}

TEST(IdentityKey, GeneratedKeyPassesOpensslCheckAndPublicKeysAgree) {
    TempDir dir;
    for (int i = 0; i < 3; ++i) {
        auto key = P256PrivateKey::generate();
        ASSERT_TRUE(key.has_value()) << key.error();
        write_bytes(dir / "key.der", pkcs8_of(key->scalar()));

        const std::string in = (dir / "key.der").string();
        CommandResult check = run("openssl pkey -inform DER -in '" + in + "' -check -noout");
        EXPECT_EQ(check.status, 0) << check.output;
        EXPECT_NE(check.output.find("Key is valid"), std::string::npos) << check.output;

        const std::string out = (dir / "pub.der").string();
        CommandResult pub = run("openssl pkey -inform DER -in '" + in +
                                "' -pubout -outform DER -out '" + out + "'");
        ASSERT_EQ(pub.status, 0) << pub.output;
        EXPECT_EQ(read_bytes(dir / "pub.der"), key->public_key_der());
    }
}

TEST(IdentityKey, KeyFromStoredScalarMatchesOpenssl) {
    // A key read back from its stored form derives the same public key as openssl does.
    TempDir dir;
    auto original = P256PrivateKey::generate();
    ASSERT_TRUE(original.has_value());
    const auto scalar = original->scalar();
    auto restored = P256PrivateKey::from_scalar(scalar);
    ASSERT_TRUE(restored.has_value()) << restored.error();
    EXPECT_EQ(restored->scalar(), scalar);

    write_bytes(dir / "key.der", pkcs8_of(scalar));
    const std::string in = (dir / "key.der").string();
    const std::string out = (dir / "pub.der").string();
    ASSERT_EQ(
        run("openssl pkey -inform DER -in '" + in + "' -pubout -outform DER -out '" + out + "'")
            .status,
        0);
    EXPECT_EQ(read_bytes(dir / "pub.der"), restored->public_key_der());
}

TEST(IdentityKey, GeneratedKeysDiffer) {
    auto a = P256PrivateKey::generate();
    auto b = P256PrivateKey::generate();
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->scalar(), b->scalar());
}

} // namespace
} // namespace nolt
