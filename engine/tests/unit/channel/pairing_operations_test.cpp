// The bridge's answers about headsets, against the Host's tables directly: respondPairing
// (with and without the comparison code) and revokeClient.

#include "core/base64.h"
#include "host/connections/pairing_operations.h"
#include "host/lifecycle.h"
#include "platform/fake/data_protection_fake.h"
#include "state/file_io.h"
#include "state/trusted_clients.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

namespace nolt {
namespace {

class PairingOperationsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/nolt-pairing-test-XXXXXX";
        root_ = ::mkdtemp(pattern);
        HostConfig config;
        config.state_dir = root_ / "state";
        config.file_secrets = true;
        HostWiring wiring = default_host_wiring();
        wiring.data_protection = &protection_;
        host_ = std::move(*create_host(config, std::move(wiring)));
    }
    void TearDown() override { std::filesystem::remove_all(root_); }

    Receiver<bool> pending(std::string device_id, std::string sas, std::uint64_t connection) {
        auto [sender, receiver] = make_channel<bool>();
        host_->state.pending_pairings.push_back(PendingPairing{
            std::move(sender), std::move(device_id), "Headset", {}, std::move(sas), connection});
        return std::move(receiver);
    }

    std::shared_ptr<ClientSession> session(std::uint64_t number, crypto::Bytes key) {
        int fds[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        peers_.emplace_back(fds[1]);
        auto made = std::make_shared<ClientSession>(number, "?", net::Socket(fds[0]));
        made->set_identity({"dev", "Headset", std::move(key)});
        host_->state.sessions.emplace(number, made);
        return made;
    }

    std::filesystem::path root_;
    fake::FakeDataProtection protection_;
    std::shared_ptr<Host> host_;
    std::vector<net::Socket> peers_;
};

TEST_F(PairingOperationsTest, RespondAnswersTheFirstMatchingRequestOnly) {
    struct Case {
        const char* name;
        std::string device_id;
        std::optional<std::string> sas;
        int answered; // index of the request that gets the answer, or -1
    };
    const Case cases[] = {
        {"by device id", "a", std::nullopt, 0},        {"by device id and code", "a", "222222", 1},
        {"code of no request", "a", "333333", -1},     {"unknown device", "z", std::nullopt, -1},
        {"code of another device", "b", "111111", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host_->state.pending_pairings.clear();
        std::vector<Receiver<bool>> decisions;
        decisions.push_back(pending("a", "111111", 1));
        decisions.push_back(pending("a", "222222", 2));
        decisions.push_back(pending("b", "444444", 3));
        respond_pairing(*host_, c.device_id, true, c.sas);
        for (int i = 0; i < 3; ++i) {
            auto decision = decisions[i].try_recv();
            EXPECT_EQ(decision.has_value(), i == c.answered) << "request " << i;
        }
        // The waiting connections remove their own requests.
        EXPECT_EQ(host_->state.pending_pairings.size(), 3u);
    }
}

TEST_F(PairingOperationsTest, RevokeForgetsTheKeyAndClosesItsSessions) {
    const crypto::Bytes key{1, 2, 3}, other_key{4, 5, 6};
    add_trusted_client(host_->state.trusted_clients, "dev", "Headset", key, system_clock());
    add_trusted_client(host_->state.trusted_clients, "dev2", "Other", other_key, system_clock());
    auto ready = session(1, key);
    ASSERT_TRUE(ready->open_send_queue());
    auto waiting = session(2, key);
    auto bystander = session(3, other_key);
    ASSERT_TRUE(bystander->open_send_queue());

    revoke_client(*host_, base64_encode(key));

    EXPECT_TRUE(ready->closed());
    EXPECT_FALSE(ready->ready);
    EXPECT_TRUE(waiting->closed());
    EXPECT_FALSE(bystander->closed());
    EXPECT_TRUE(bystander->ready);
    // The sessions stay registered until their connections end.
    EXPECT_EQ(host_->state.sessions.size(), 3u);
    const auto saved = load_trusted_clients(root_ / "state");
    ASSERT_EQ(saved.entries.size(), 1u);
    EXPECT_EQ(saved.entries[0].device_id, "dev2");
}

TEST_F(PairingOperationsTest, RevokingAnUntrustedKeyStillSavesAndCloses) {
    auto connected = session(1, {9, 9});
    std::filesystem::remove(root_ / "state" / "trusted-clients.json");
    revoke_client(*host_, base64_encode(crypto::Bytes{9, 9}));
    EXPECT_TRUE(connected->closed());
    EXPECT_TRUE(std::filesystem::exists(root_ / "state" / "trusted-clients.json"));
}

} // namespace
} // namespace nolt
