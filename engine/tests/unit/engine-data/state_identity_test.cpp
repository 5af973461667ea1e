#include "state/host_identity.h"

#include "core/records.h"
#include "platform/fake/data_protection_fake.h"
#include "state_test_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace nolt {
namespace {

namespace fs = std::filesystem;
using testing_support::captured_log;
using testing_support::folder_entries;
using testing_support::mode_of;
using testing_support::read_bytes;
using testing_support::read_text;
using testing_support::TempDir;
using testing_support::write_bytes;
using testing_support::write_text;

// The P-256 group order n.
const std::vector<std::uint8_t> group_order{
    0xff, 0xff, 0xff, 0xff, 0x00, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
    0xbc, 0xe6, 0xfa, 0xad, 0xa7, 0x17, 0x9e, 0x84, 0xf3, 0xb9, 0xca, 0xc2, 0xfc, 0x63, 0x25, 0x51};

std::vector<std::uint8_t> order_minus_one() {
    auto bytes = group_order;
    bytes.back() -= 1;
    return bytes;
}

class StateIdentity : public ::testing::Test {
  protected:
    void SetUp() override {
        if (const char* name = std::getenv("COMPUTERNAME"))
            saved_computer_name_ = name;
        ::unsetenv("COMPUTERNAME");
    }
    void TearDown() override {
        if (saved_computer_name_) {
            ::setenv("COMPUTERNAME", saved_computer_name_->c_str(), 1);
        } else {
            ::unsetenv("COMPUTERNAME");
        }
    }

    std::expected<HostIdentity, std::string> load(bool file_secrets,
                                                  std::optional<std::string> name = "host") {
        return load_identity(state_dir(), file_secrets, name, protection);
    }
    fs::path state_dir() const { return dir / "state"; }
    fs::path key_file() const { return state_dir() / "host-identity.key"; }
    fs::path dpapi_file() const { return state_dir() / "host-identity.dpapi"; }

    TempDir dir;
    fake::FakeDataProtection protection;

  private:
    std::optional<std::string> saved_computer_name_;
};

TEST_F(StateIdentity, EmptyDirectoryGetsKeyAndHostIdOnly) {
    for (bool file_secrets : {false, true}) {
        SCOPED_TRACE(file_secrets);
        fs::remove_all(state_dir());
        std::optional<std::expected<HostIdentity, std::string>> identity;
        const std::string log = captured_log([&] { identity = load(file_secrets); });
        ASSERT_TRUE(identity->has_value()) << identity->error();
        EXPECT_EQ(log, ""); // a first start is not worth an error line

        const char* key_name = file_secrets ? "host-identity.key" : "host-identity.dpapi";
        EXPECT_EQ(folder_entries(state_dir()), (std::vector<std::string>{key_name, "host.json"}));
        EXPECT_EQ(mode_of(state_dir()), 0700u);
        EXPECT_EQ(mode_of(state_dir() / key_name), 0600u);

        // The stored key is the key in use (the fake protection stores it unchanged).
        const auto scalar = (*identity)->signing_key.scalar();
        EXPECT_EQ(read_bytes(state_dir() / key_name),
                  std::vector<std::uint8_t>(scalar.begin(), scalar.end()));

        const std::string& id = (*identity)->device_id;
        EXPECT_EQ(id.size(), 36u);
        EXPECT_EQ(read_text(state_dir() / "host.json"), "{\n  \"deviceId\": \"" + id + "\"\n}");
    }
}

TEST_F(StateIdentity, StableAcrossLoads) {
    auto first = load(false);
    ASSERT_TRUE(first.has_value());
    const auto stored = read_bytes(dpapi_file());
    const std::string host_json = read_text(state_dir() / "host.json");
    const int protects = protection.protect_calls;

    auto second = load(false);
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->device_id, first->device_id);
    EXPECT_EQ(second->signing_key.public_key_der(), first->signing_key.public_key_der());
    EXPECT_EQ(protection.protect_calls, protects); // nothing written again
    EXPECT_EQ(read_bytes(dpapi_file()), stored);
    EXPECT_EQ(read_text(state_dir() / "host.json"), host_json);
}

TEST_F(StateIdentity, UnacceptableKeyFilesAreReplacedLoudly) {
    const std::pair<const char*, std::vector<std::uint8_t>> cases[] = {
        {"32 zero bytes", std::vector<std::uint8_t>(32, 0)},
        {"33 bytes", std::vector<std::uint8_t>(33, 1)},
        {"23 bytes", std::vector<std::uint8_t>(23, 1)},
        {"empty", {}},
        {"group order", group_order},
        {"all ones", std::vector<std::uint8_t>(32, 0xff)},
    };
    for (const auto& [name, content] : cases) {
        SCOPED_TRACE(name);
        fs::create_directories(state_dir());
        write_bytes(key_file(), content);
        std::optional<std::expected<HostIdentity, std::string>> identity;
        const std::string log = captured_log([&] { identity = load(true); });
        ASSERT_TRUE(identity->has_value());
        const auto scalar = (*identity)->signing_key.scalar();
        EXPECT_EQ(read_bytes(key_file()), std::vector<std::uint8_t>(scalar.begin(), scalar.end()));
        EXPECT_NE(
            log.find("[NOLT] error the identity key " + key_file().string() + " could not be read"),
            std::string::npos)
            << log;
        EXPECT_NE(log.find("headsets must pair again"), std::string::npos) << log;
        EXPECT_EQ(mode_of(key_file()), 0600u);
    }
}

TEST_F(StateIdentity, AcceptableKeyFilesAreUsedUnchanged) {
    std::vector<std::uint8_t> short_key(24, 0);
    short_key[0] = 0x5a;
    short_key[23] = 0x01;
    std::vector<std::uint8_t> padded(8, 0);
    padded.insert(padded.end(), short_key.begin(), short_key.end());
    std::vector<std::uint8_t> one(32, 0);
    one[31] = 1;

    const std::pair<std::vector<std::uint8_t>, std::vector<std::uint8_t>> cases[] = {
        {order_minus_one(), order_minus_one()},
        {one, one},
        {short_key, padded}, // older builds could write short scalars
    };
    for (const auto& [content, scalar] : cases) {
        fs::create_directories(state_dir());
        write_bytes(key_file(), content);
        auto identity = load(true);
        ASSERT_TRUE(identity.has_value());
        const auto used = identity->signing_key.scalar();
        EXPECT_EQ(std::vector<std::uint8_t>(used.begin(), used.end()), scalar);
        EXPECT_EQ(read_bytes(key_file()), content); // not rewritten
    }
}

TEST_F(StateIdentity, DpapiFileOfAnotherUserIsReplacedLoudly) {
    auto first = load(false);
    ASSERT_TRUE(first.has_value());
    protection.fail_unprotect = true;
    std::optional<std::expected<HostIdentity, std::string>> second;
    const std::string log = captured_log([&] { second = load(false); });
    ASSERT_TRUE(second->has_value());
    EXPECT_NE((*second)->signing_key.public_key_der(), first->signing_key.public_key_der());
    EXPECT_EQ((*second)->device_id, first->device_id);
    EXPECT_NE(log.find("could not be read"), std::string::npos) << log;
    EXPECT_NE(log.find("pair again"), std::string::npos) << log;
}

TEST_F(StateIdentity, SwitchingFileSecretsLeavesTheOtherFileAlone) {
    auto protected_identity = load(false);
    ASSERT_TRUE(protected_identity.has_value());
    const auto dpapi = read_bytes(dpapi_file());

    auto plain_identity = load(true);
    ASSERT_TRUE(plain_identity.has_value());
    EXPECT_NE(plain_identity->signing_key.public_key_der(),
              protected_identity->signing_key.public_key_der());
    EXPECT_EQ(read_bytes(dpapi_file()), dpapi);

    const auto key = read_bytes(key_file());
    auto again = load(false);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->signing_key.public_key_der(),
              protected_identity->signing_key.public_key_der());
    EXPECT_EQ(read_bytes(key_file()), key);
}

TEST_F(StateIdentity, FailuresToKeepANewKeyFailTheLoad) {
    // Protection refused.
    protection.fail_protect = true;
    auto refused = load(false);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "failed to protect the identity key");
    EXPECT_FALSE(fs::exists(dpapi_file()));
    protection.fail_protect = false;

    // The key file cannot be replaced (a non-empty folder of that name).
    fs::create_directories(key_file() / "inside");
    std::optional<std::expected<HostIdentity, std::string>> blocked;
    captured_log([&] { blocked = load(true); });
    ASSERT_FALSE(blocked->has_value());
    EXPECT_EQ(blocked->error(), std::strerror(EISDIR));
    EXPECT_FALSE(fs::exists(state_dir() / "host-identity.tmp")); // no key material left lying

    // The state directory cannot be created (a file where a parent should be).
    write_text(dir / "file", "x");
    auto no_dir = load_identity(dir / "file" / "state", true, "host", protection);
    ASSERT_FALSE(no_dir.has_value());
    EXPECT_EQ(no_dir.error(), std::strerror(ENOTDIR));
}

TEST_F(StateIdentity, HostIdFile) {
    fs::create_directories(state_dir());
    // An empty id is still an id.
    write_text(state_dir() / "host.json", "{\"deviceId\": \"\"}");
    auto empty = load(true);
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(empty->device_id, "");
    EXPECT_EQ(read_text(state_dir() / "host.json"), "{\"deviceId\": \"\"}");

    // An unreadable one is replaced by a new id, saved.
    write_text(state_dir() / "host.json", "{\"deviceId\": \"abc\"} x");
    auto fresh = load(true);
    ASSERT_TRUE(fresh.has_value());
    EXPECT_EQ(fresh->device_id.size(), 36u);
    EXPECT_EQ(read_text(state_dir() / "host.json"),
              "{\n  \"deviceId\": \"" + fresh->device_id + "\"\n}");
}

TEST_F(StateIdentity, HostName) {
    struct Case {
        std::optional<std::string> name_override;
        const char* computer_name; // nullptr: unset
        const char* expected;
    };
    const Case cases[] = {
        {"", "DESK", ""},
        {"Living room", "DESK", "Living room"},
        {std::nullopt, "DESK", "DESK"},
        {std::nullopt, "", "Windows PC"},
        {std::nullopt, nullptr, "Windows PC"},
        {std::nullopt, "bad\xff", "Windows PC"},
        {std::nullopt, "B\xc3\xbcro", "B\xc3\xbcro"},
    };
    for (const Case& c : cases) {
        if (c.computer_name) {
            ::setenv("COMPUTERNAME", c.computer_name, 1);
        } else {
            ::unsetenv("COMPUTERNAME");
        }
        auto identity = load(true, c.name_override);
        ASSERT_TRUE(identity.has_value());
        EXPECT_EQ(identity->host_name, c.expected);
    }
}

} // namespace
} // namespace nolt
