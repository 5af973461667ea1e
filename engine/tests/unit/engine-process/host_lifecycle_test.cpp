#include "host/connections/pairing_operations.h"
#include "host/lifecycle.h"
#include "host/snapshot.h"
#include "host/state_changes.h"
#include "state/topology_store.h"
#include "state/trusted_clients.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>

#include <fstream>
#include <unistd.h>

namespace nolt {
namespace {

namespace fs = std::filesystem;

// A driver table whose adds fail or succeed by display id, and that records its calls.
class ScriptedVirtualDisplays final : public VirtualDisplays {
  public:
    explicit ScriptedVirtualDisplays(std::vector<std::string>* calls) : calls_(calls) {}
    std::expected<void, HostError> add_virtual_display(const StoredDisplay& display) override {
        calls_->push_back("add " + display.display_id);
        if (display.display_id.starts_with("bad"))
            return std::unexpected(HostError::internal("boom"));
        return {};
    }
    void remove_all_virtual_displays() override { calls_->push_back("remove all"); }
    bool is_virtual_display_active(std::string_view id) override { return id.starts_with("good"); }
    bool driver_usable() override { return true; }

  private:
    std::vector<std::string>* calls_;
};

class RecordingAdvertiser final : public Advertiser {
  public:
    struct Handle final : Advertisement {
        explicit Handle(int* shutdowns) : shutdowns(shutdowns) {}
        void shutdown() override { ++*shutdowns; }
        int* shutdowns;
    };
    std::expected<std::unique_ptr<Advertisement>, std::string>
    advertise(const ServiceDescription& service) override {
        services.push_back(service);
        if (fail)
            return std::unexpected("no multicast interface");
        return std::make_unique<Handle>(&shutdowns);
    }
    bool fail = false;
    std::vector<ServiceDescription> services;
    int shutdowns = 0;
};

StoredDisplay stored(std::string id, SourceType type) {
    StoredDisplay display;
    display.display_id = std::move(id);
    display.name = "Display";
    display.source_type = type;
    display.width = 1920;
    display.height = 1080;
    display.fps = 60;
    display.serial = 1;
    return display;
}

class HostLifecycleTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/nolt-host-test-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
        config_.state_dir = root_ / "state";
        config_.file_secrets = true;
        config_.port = 0;
        config_.name_override = "Test Box";
    }
    void TearDown() override {
        if (host_ && host_->accept_loop)
            host_->accept_loop->stop();
        host_.reset();
        fs::remove_all(root_);
    }

    HostWiring wiring() {
        HostWiring wiring = default_host_wiring();
        wiring.make_virtual_displays = [this] {
            return std::make_unique<ScriptedVirtualDisplays>(&driver_calls_);
        };
        wiring.advertiser = advertiser_;
        return wiring;
    }

    void store_displays(const std::vector<StoredDisplay>& displays) {
        TopologyFile topology;
        topology.displays = displays;
        topology.next_serial = 9;
        fs::create_directories(config_.state_dir);
        save_topology(config_.state_dir / "topology.json", topology);
    }

    std::shared_ptr<Host> start() {
        auto host = create_host(config_, wiring());
        EXPECT_TRUE(host) << (host ? "" : host.error());
        if (!host)
            return nullptr;
        host_ = *host;
        testing::internal::CaptureStderr();
        auto port = start_host(host_);
        log_ = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(port) << (port ? "" : port.error());
        return host_;
    }

    fs::path root_;
    HostConfig config_;
    std::shared_ptr<Host> host_;
    std::vector<std::string> driver_calls_;
    std::shared_ptr<RecordingAdvertiser> advertiser_ = std::make_shared<RecordingAdvertiser>();
    std::string log_;
};

TEST_F(HostLifecycleTest, CreateFailsWhenTheStateDirectoryCannotBeCreated) {
    std::ofstream(root_ / "file") << "x";
    config_.state_dir = root_ / "file" / "state";
    auto host = create_host(config_, wiring());
    ASSERT_FALSE(host);
    EXPECT_EQ(host.error(),
              fmt::format("cannot create {}: Not a directory", config_.state_dir.string()));
}

TEST_F(HostLifecycleTest, StartReaddsStoredVirtualDisplaysAndKeepsFailures) {
    store_displays({stored("good-1", SourceType::virtual_display), stored("t-1", SourceType::test),
                    stored("bad-1", SourceType::virtual_display),
                    stored("m-1", SourceType::existing)});
    auto host = start();
    ASSERT_TRUE(host);
    EXPECT_EQ(driver_calls_, (std::vector<std::string>{"add good-1", "add bad-1"}));
    EXPECT_TRUE(log_.contains("[NOLT] error failed to restore display bad-1: internal: boom\n"));
    auto snapshot = state_snapshot(*host, "windows");
    std::vector<std::string> states;
    for (const auto& display : snapshot["displays"])
        states.push_back(display["state"]);
    EXPECT_EQ(states, (std::vector<std::string>{"active", "active", "error", "active"}));
    EXPECT_TRUE(snapshot["listening"].get<bool>());
    EXPECT_EQ(snapshot["port"], host->state.port);
}

TEST_F(HostLifecycleTest, NoRestoreLeavesTheDriverAlone) {
    store_displays({stored("bad-1", SourceType::virtual_display)});
    config_.restore = false;
    auto host = start();
    ASSERT_TRUE(host);
    EXPECT_TRUE(driver_calls_.empty());
    EXPECT_TRUE(host->state.failed_displays.empty());
    EXPECT_EQ(state_snapshot(*host, "windows")["displays"][0]["state"], "inactive");
}

TEST_F(HostLifecycleTest, StartLogsAdvertisesAndSignalsOneChange) {
    auto created = create_host(config_, wiring());
    ASSERT_TRUE(created);
    host_ = *created;
    auto snapshot = state_snapshot(*host_, "windows");
    EXPECT_EQ(snapshot["port"], 0);
    EXPECT_FALSE(snapshot["listening"].get<bool>());

    Receiver<StateChange> changes = subscribe_state_changes(*host_);
    testing::internal::CaptureStderr();
    auto port = start_host(host_);
    std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(port);
    EXPECT_EQ(log, fmt::format("[NOLT] info  listening on port {} as \"Test Box\" [{}]\n", *port,
                               host_->identity.device_id));
    ASSERT_EQ(advertiser_->services.size(), 1u);
    EXPECT_EQ(advertiser_->services[0].port, *port);
    EXPECT_EQ(advertiser_->services[0].instance_name, "Test Box");
    EXPECT_TRUE(changes.try_recv());
    EXPECT_FALSE(changes.try_recv());

    shutdown_host(*host_);
    EXPECT_EQ(advertiser_->shutdowns, 1);
    EXPECT_EQ(driver_calls_, std::vector<std::string>{"remove all"});
    EXPECT_FALSE(host_->state.listening);
    EXPECT_EQ(host_->state.markers_generation, 1u);
    EXPECT_FALSE(changes.try_recv()); // shutdown signals nothing
}

TEST_F(HostLifecycleTest, AdvertisementFailureDoesNotStopTheStart) {
    advertiser_->fail = true;
    auto host = start();
    ASSERT_TRUE(host);
    EXPECT_TRUE(log_.contains("[NOLT] error mDNS advertisement failed: no multicast interface\n"));
    EXPECT_FALSE(host->state.advertisement);
    config_.advertise = false;
}

TEST_F(HostLifecycleTest, TheNameReachesTheLogEscaped) {
    config_.name_override = "Box\n[NOLT] error forged";
    auto host = start();
    ASSERT_TRUE(host);
    EXPECT_TRUE(log_.contains("as \"Box\\x0a[NOLT] error forged\""));
    EXPECT_EQ(std::count(log_.begin(), log_.end(), '\n'), 1);
}

TEST_F(HostLifecycleTest, RevokeForgetsTheKeyAndSavesTheList) {
    fs::create_directories(config_.state_dir);
    save_trusted_clients(
        config_.state_dir / "trusted-clients.json",
        {{"d1", "One", "AAAA", 1.0}, {"d2", "Two", "BBBB", 2.0}, {"d3", "One again", "AAAA", 3.0}});
    auto created = create_host(config_, wiring());
    ASSERT_TRUE(created);
    host_ = *created;
    Receiver<StateChange> changes = subscribe_state_changes(*host_);
    revoke_client(*host_, "AAAA");
    EXPECT_TRUE(changes.try_recv());
    auto reloaded = load_trusted_clients(config_.state_dir);
    ASSERT_EQ(reloaded.entries.size(), 1u);
    EXPECT_EQ(reloaded.entries[0].device_id, "d2");
    EXPECT_EQ(state_snapshot(*host_, "windows")["trustedClients"].size(), 1u);
}

TEST_F(HostLifecycleTest, PairingAnswersReachTheMatchingRequestOnly) {
    auto created = create_host(config_, wiring());
    ASSERT_TRUE(created);
    host_ = *created;
    auto [first_sender, first] = make_channel<bool>();
    auto [second_sender, second] = make_channel<bool>();
    {
        std::lock_guard guard(host_->mutex);
        host_->state.pending_pairings.push_back({first_sender, "dev", "Old", {}, "111111", 1});
        host_->state.pending_pairings.push_back({second_sender, "dev", "New", {}, "222222", 2});
    }
    auto snapshot = state_snapshot(*host_, "windows");
    EXPECT_EQ(snapshot["pendingPairing"],
              (nlohmann::json{{"deviceId", "dev"}, {"name", "Old"}, {"sas", "111111"}}));

    respond_pairing(*host_, "dev", true, std::string("222222"));
    EXPECT_FALSE(first.try_recv());
    EXPECT_EQ(second.try_recv(), true);
    respond_pairing(*host_, "dev", false, std::nullopt); // without a code: the oldest request
    EXPECT_EQ(first.try_recv(), false);
    respond_pairing(*host_, "other", true, std::nullopt);
    respond_pairing(*host_, "dev", true, std::string("999999"));
    EXPECT_FALSE(first.try_recv());
    EXPECT_FALSE(second.try_recv());
}

TEST(StateChanges, ANewSubscriberEndsTheOldChannel) {
    char pattern[] = "/tmp/nolt-host-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    HostConfig config;
    config.state_dir = fs::path(pattern) / "s";
    config.file_secrets = true;
    auto host = create_host(config);
    ASSERT_TRUE(host);
    notify_state_changed(**host); // no subscriber: nothing happens
    auto old_receiver = subscribe_state_changes(**host);
    auto new_receiver = subscribe_state_changes(**host);
    notify_state_changed(**host);
    EXPECT_EQ(old_receiver.recv(), std::nullopt); // closed, nothing delivered
    EXPECT_TRUE(new_receiver.try_recv());
    fs::remove_all(pattern);
}

} // namespace
} // namespace nolt
