#include "state/trusted_clients.h"

#include "core/base64.h"
#include "platform/fake/virtual_clock.h"
#include "state_test_support.h"

#include <gtest/gtest.h>

namespace nolt {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::captured_log;
using testing_support::folder_entries;
using testing_support::read_text;
using testing_support::TempDir;
using testing_support::write_text;

// Bytes whose Base64 holds '+', '/' and one '=' of padding: "+/+/+/8=".
const std::vector<std::uint8_t> key_a{0xfb, 0xff, 0xbf, 0xfb, 0xff};
const std::vector<std::uint8_t> key_b{0x01, 0x02, 0x03};

fake::VirtualClock clock_at(std::chrono::milliseconds since_epoch) {
    return fake::VirtualClock(fake::VirtualClock::MonoTime{},
                              fake::VirtualClock::WallTime{} + since_epoch);
}

TEST(TrustedClients, MissingFileLoadsEmptyQuietly) {
    TempDir dir;
    std::optional<TrustedClientStore> store;
    EXPECT_EQ(captured_log([&] { store = load_trusted_clients(dir.path()); }), "");
    EXPECT_EQ(store->path, dir / "trusted-clients.json");
    EXPECT_TRUE(store->entries.empty());
    EXPECT_TRUE(folder_entries(dir.path()).empty());
}

TEST(TrustedClients, PairingSavesAndIsRecognised) {
    TempDir dir;
    auto store = load_trusted_clients(dir.path());
    auto clock = clock_at(1700000000s + 900ms);
    add_trusted_client(store, "dev-1", "Quest", key_a, clock);

    ASSERT_EQ(store.entries.size(), 1u);
    EXPECT_EQ(store.entries[0].identity_key, "+/+/+/8=");
    EXPECT_EQ(store.entries[0].paired_at, 1700000000.0); // fraction dropped
    EXPECT_TRUE(is_trusted_client(store, key_a));
    EXPECT_FALSE(is_trusted_client(store, key_b));

    EXPECT_EQ(read_text(store.path), write_trusted_clients(store.entries));
    EXPECT_EQ(folder_entries(dir.path()), (std::vector<std::string>{"trusted-clients.json"}));

    auto reloaded = load_trusted_clients(dir.path());
    EXPECT_TRUE(is_trusted_client(reloaded, key_a));
}

TEST(TrustedClients, PairingTheSameKeyAgainKeepsOneEntryAtTheEnd) {
    TempDir dir;
    auto store = load_trusted_clients(dir.path());
    auto early = clock_at(1000s);
    auto late = clock_at(2000s);
    add_trusted_client(store, "dev-a", "First", key_a, early);
    add_trusted_client(store, "dev-b", "Other", key_b, early);
    add_trusted_client(store, "dev-a2", "Renamed", key_a, late);

    ASSERT_EQ(store.entries.size(), 2u);
    EXPECT_EQ(store.entries[0].device_id, "dev-b");
    EXPECT_EQ(store.entries[1].device_id, "dev-a2");
    EXPECT_EQ(store.entries[1].name, "Renamed");
    EXPECT_EQ(store.entries[1].paired_at, 2000.0);
    EXPECT_EQ(read_text(store.path), write_trusted_clients(store.entries));
}

TEST(TrustedClients, ClockBefore1970GivesZero) {
    TempDir dir;
    auto store = load_trusted_clients(dir.path());
    auto clock = clock_at(-5000ms);
    add_trusted_client(store, "d", "n", key_a, clock);
    EXPECT_EQ(store.entries[0].paired_at, 0.0);
}

TEST(TrustedClients, OtherBase64FormsNeverMatch) {
    TempDir dir;
    // key_a as URL-safe Base64, and without its padding.
    write_text(dir / "trusted-clients.json",
               R"([{"deviceId":"x","name":"u","identityKey":"-_-_-_8=","pairedAt":1},
                   {"deviceId":"y","name":"p","identityKey":"+/+/+/8","pairedAt":2}])");
    auto store = load_trusted_clients(dir.path());
    ASSERT_EQ(store.entries.size(), 2u);
    EXPECT_FALSE(is_trusted_client(store, key_a));
}

TEST(TrustedClients, UnloadableFileIsSetAsideBeforeItCanBeOverwritten) {
    const std::string bad_contents[] = {
        "not json",
        R"([{"deviceId":"x","name":"n","identityKey":"k","pairedAt":1}] trailing)",
        R"({"deviceId":"x"})",
    };
    for (const std::string& bad : bad_contents) {
        SCOPED_TRACE(bad);
        TempDir dir;
        const fs::path path = dir / "trusted-clients.json";
        write_text(dir / "trusted-clients.json.corrupt", "an older one");
        write_text(path, bad);

        std::optional<TrustedClientStore> store;
        const std::string log = captured_log([&] { store = load_trusted_clients(dir.path()); });
        EXPECT_TRUE(store->entries.empty());
        EXPECT_FALSE(fs::exists(path));
        EXPECT_EQ(read_text(dir / "trusted-clients.json.corrupt"), bad);
        EXPECT_NE(log.find("[NOLT] error cannot load " + path.string()), std::string::npos) << log;

        // The next pairing writes a fresh file; the set-aside copy survives.
        auto clock = clock_at(1s);
        add_trusted_client(*store, "d", "n", key_a, clock);
        EXPECT_EQ(read_text(dir / "trusted-clients.json.corrupt"), bad);
        EXPECT_EQ(read_text(path), write_trusted_clients(store->entries));
    }
}

TEST(TrustedClients, UnreadableFileIsSetAsideToo) {
    TempDir dir;
    fs::create_directories(dir / "trusted-clients.json" / "inside"); // reading fails
    std::optional<TrustedClientStore> store;
    const std::string log = captured_log([&] { store = load_trusted_clients(dir.path()); });
    EXPECT_TRUE(store->entries.empty());
    EXPECT_TRUE(fs::is_directory(dir / "trusted-clients.json.corrupt" / "inside"));
    EXPECT_NE(log.find("cannot load"), std::string::npos);
}

} // namespace
} // namespace nolt
