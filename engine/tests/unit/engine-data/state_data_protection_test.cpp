// The Linux data protection: AES-256-GCM under a per-user secret outside the state directory.

#include "core/ids.h"
#include "platform/linux/data_protection_linux.h"
#include "state_test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

namespace nolt {
namespace {

namespace fs = std::filesystem;
using linux_platform::UserSecretProtection;
using testing_support::folder_entries;
using testing_support::mode_of;
using testing_support::read_text;
using testing_support::TempDir;
using testing_support::write_bytes;
using testing_support::write_text;

std::vector<std::uint8_t> sample() {
    std::vector<std::uint8_t> bytes(32);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 7);
    return bytes;
}

TEST(DataProtectionLinux, RoundTripCreatesAPrivateSecret) {
    TempDir dir;
    const fs::path secret = dir / "config" / "nolt" / "user-secret";
    UserSecretProtection protection(secret);

    auto blob = protection.protect(sample());
    ASSERT_TRUE(blob.has_value()) << blob.error();
    EXPECT_EQ(mode_of(secret.parent_path()), 0700u);
    EXPECT_EQ(mode_of(secret), 0600u);
    EXPECT_EQ(fs::file_size(secret), 32u);
    EXPECT_EQ(folder_entries(secret.parent_path()), (std::vector<std::string>{"user-secret"}));

    auto plain = protection.unprotect(*blob);
    ASSERT_TRUE(plain.has_value()) << plain.error();
    EXPECT_EQ(*plain, sample());

    // A second protection reuses the secret but not the nonce.
    const std::string secret_bytes = read_text(secret);
    auto again = protection.protect(sample());
    ASSERT_TRUE(again.has_value());
    EXPECT_NE(*again, *blob);
    EXPECT_EQ(read_text(secret), secret_bytes);
}

TEST(DataProtectionLinux, BlobIsStandardAesGcm) {
    // Decrypted independently with python3-cryptography, following the documented format.
    TempDir dir;
    const fs::path secret = dir / "user-secret";
    UserSecretProtection protection(secret);
    auto blob = protection.protect(sample());
    ASSERT_TRUE(blob.has_value());
    write_bytes(dir / "blob", *blob);
    write_text(dir / "check.py",
               "import sys\n"
               "from cryptography.hazmat.primitives.ciphers.aead import AESGCM\n"
               "key = open(sys.argv[1], 'rb').read()\n"
               "blob = open(sys.argv[2], 'rb').read()\n"
               "assert blob[:4] == b'NDP\\x01', blob[:4]\n"
               "print(AESGCM(key).decrypt(blob[4:16], blob[16:], blob[:4]).hex())\n");
    const std::string command = "/usr/bin/python3 '" + (dir / "check.py").string() + "' '" +
                                secret.string() + "' '" + (dir / "blob").string() + "' 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
        output += buffer;
    ASSERT_EQ(::pclose(pipe), 0) << output;
    EXPECT_EQ(output, hex_text(sample()) + "\n");
}

TEST(DataProtectionLinux, OnlyTheSameSecretAndAnIntactBlobUnprotect) {
    TempDir dir;
    UserSecretProtection mine(dir / "mine" / "user-secret");
    UserSecretProtection theirs(dir / "theirs" / "user-secret");
    auto blob = mine.protect(sample());
    ASSERT_TRUE(blob.has_value());
    ASSERT_TRUE(theirs.protect(sample()).has_value()); // gives them a secret of their own

    // A state directory copied to another user cannot be read there.
    EXPECT_FALSE(theirs.unprotect(*blob).has_value());

    for (std::size_t position :
         {std::size_t{0}, std::size_t{5}, std::size_t{20}, blob->size() - 1}) {
        auto altered = *blob;
        altered[position] ^= 0x01;
        EXPECT_FALSE(mine.unprotect(altered).has_value()) << position;
    }
    EXPECT_FALSE(mine.unprotect(std::vector<std::uint8_t>(10, 0)).has_value());
}

TEST(DataProtectionLinux, MissingOrDamagedSecret) {
    TempDir dir;
    const fs::path secret = dir / "nolt" / "user-secret";
    UserSecretProtection protection(secret);
    auto blob = protection.protect(sample());
    ASSERT_TRUE(blob.has_value());

    // Without its secret a blob stays unreadable, and unprotecting does not make a new one.
    fs::remove(secret);
    EXPECT_FALSE(protection.unprotect(*blob).has_value());
    EXPECT_FALSE(fs::exists(secret));

    // A secret of the wrong size is refused rather than silently replaced.
    write_text(secret, "short");
    EXPECT_FALSE(protection.protect(sample()).has_value());
    EXPECT_EQ(read_text(secret), "short");

    UserSecretProtection homeless{fs::path()};
    EXPECT_FALSE(homeless.protect(sample()).has_value());
}

TEST(DataProtectionLinux, DefaultSecretPath) {
    auto saved = [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    };
    const auto config_home = saved("XDG_CONFIG_HOME");
    const auto home = saved("HOME");

    ::setenv("XDG_CONFIG_HOME", "/cfg", 1);
    EXPECT_EQ(linux_platform::default_user_secret_path(), "/cfg/nolt/user-secret");
    ::setenv("XDG_CONFIG_HOME", "relative", 1); // not absolute: ignored
    ::setenv("HOME", "/home/someone", 1);
    EXPECT_EQ(linux_platform::default_user_secret_path(), "/home/someone/.config/nolt/user-secret");
    ::unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(linux_platform::default_user_secret_path(), "/home/someone/.config/nolt/user-secret");

    auto restore = [](const char* name, const std::optional<std::string>& value) {
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    };
    restore("XDG_CONFIG_HOME", config_home);
    restore("HOME", home);
}

} // namespace
} // namespace nolt
