// Connections end to end inside one process: a Host on a loopback port, headsets that speak the
// handshake's client side, and the connection threads counted so each test ends clean.

#include "connection_harness.h"

#include "core/base64.h"
#include "host/connections/connection.h"
#include "host/connections/pairing_operations.h"
#include "host/lifecycle.h"
#include "platform/fake/fake_markers.h"
#include "platform/fake/virtual_clock.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace nolt {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::StderrCapture;
using test::TestHeadset;
using test::TestHost;

const json accepted_trusted = {{"newlyPaired", false}, {"status", "ok"}, {"type", "PAIR_RESULT"}};
const json accepted_new = {{"newlyPaired", true}, {"status", "ok"}, {"type", "PAIR_RESULT"}};

json refused(const std::string& reason) {
    return {{"reason", reason}, {"status", "denied"}, {"type", "PAIR_RESULT"}};
}

bool has_pending(HostState& state, const std::string& device_id) {
    return std::ranges::any_of(state.pending_pairings, [&](const PendingPairing& request) {
        return request.device_id == device_id;
    });
}

TEST(ConnectionTest, TrustedHeadsetIsAcceptedWithoutAskingOnNumberedThreads) {
    TestHost server;
    TestHeadset headset;
    server.trust(headset.key(), "headset-1");
    ASSERT_TRUE(headset.connect(server.port()));
    ASSERT_TRUE(headset.handshake());
    EXPECT_EQ(headset.read_control(), accepted_trusted);
    EXPECT_TRUE(server.locked([](HostState& state) {
        return state.pending_pairings.empty() && state.sessions.size() == 1 &&
               state.sessions.at(1)->ready && state.next_connection == 2;
    }));
    EXPECT_EQ(server.threads().names(), (std::vector<std::string>{"nolt-recv-1", "nolt-send-1"}));

    // A second connection gets the next number; numbers are never reused.
    headset.close();
    ASSERT_TRUE(server.wait_until([](HostState& state) { return state.sessions.empty(); }));
    ASSERT_TRUE(headset.connect(server.port()));
    ASSERT_TRUE(headset.handshake());
    EXPECT_EQ(headset.read_control(), accepted_trusted);
    EXPECT_EQ(server.threads().names().back(), "nolt-send-2");
}

TEST(ConnectionTest, UserDecisionsReachTheWaitingHeadset) {
    struct Case {
        const char* name;
        std::optional<bool> approve; // none: no answer at all
        json expected;
        bool trusted_after;
    };
    const Case cases[] = {
        {"approved", true, accepted_new, true},
        {"denied", false, refused("denied by user"), false},
        {"no answer", std::nullopt, refused("approval timed out"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestHost server([](HostConfig& config) { config.approval_timeout = 1s; });
        TestHeadset headset;
        ASSERT_TRUE(headset.connect(server.port()));
        auto sas = headset.handshake();
        ASSERT_TRUE(sas);
        ASSERT_TRUE(server.wait_until([&](HostState& state) {
            return !state.pending_pairings.empty() && state.pending_pairings[0].sas == *sas;
        }));
        if (c.approve)
            respond_pairing(server.host(), "headset-1", *c.approve, *sas);
        EXPECT_EQ(headset.read_control(), c.expected);
        if (c.trusted_after) {
            EXPECT_TRUE(server.wait_trusted(headset.key()));
        } else {
            EXPECT_FALSE(server.trusts(headset.key()));
        }
        EXPECT_TRUE(
            server.wait_until([](HostState& state) { return state.pending_pairings.empty(); }));
        if (!c.trusted_after) {
            EXPECT_TRUE(headset.wait_closed());
        }
    }
}

TEST(ConnectionTest, AutoApproveTrustsTheHeadsetWithoutARequest) {
    TestHost server([](HostConfig& config) { config.auto_approve = true; });
    TestHeadset headset;
    ASSERT_TRUE(headset.connect(server.port()));
    ASSERT_TRUE(headset.handshake());
    EXPECT_EQ(headset.read_control(), accepted_new);
    EXPECT_TRUE(server.wait_trusted(headset.key()));
}

TEST(ConnectionTest, RespondPairingWithACodeAnswersOnlyTheRequestShown) {
    TestHost server;
    TestHeadset first("same-device"), second("same-device");
    ASSERT_TRUE(first.connect(server.port()));
    auto first_sas = first.handshake();
    ASSERT_TRUE(server.wait_until([](HostState& s) { return has_pending(s, "same-device"); }));
    ASSERT_TRUE(second.connect(server.port()));
    auto second_sas = second.handshake();
    ASSERT_TRUE(first_sas && second_sas);
    if (*first_sas == *second_sas)
        GTEST_SKIP() << "both handshakes drew the same code";

    // The newer request replaces the older one, whose headset is refused.
    EXPECT_EQ(first.read_control(), refused("denied"));
    EXPECT_TRUE(server.locked([&](HostState& s) {
        return s.pending_pairings.size() == 1 && s.pending_pairings[0].sas == *second_sas;
    }));
    // The approval the user gave for the older code reaches nobody.
    respond_pairing(server.host(), "same-device", true, *first_sas);
    respond_pairing(server.host(), "same-device", false, *second_sas);
    EXPECT_EQ(second.read_control(), refused("denied by user"));
    EXPECT_FALSE(server.trusts(second.key()));
}

TEST(ConnectionTest, HeadsetLeavingWhileWaitingIsRemoved) {
    StderrCapture log;
    TestHost server;
    TestHeadset headset;
    ASSERT_TRUE(headset.connect(server.port()));
    ASSERT_TRUE(headset.handshake());
    ASSERT_TRUE(server.wait_until([](HostState& s) { return has_pending(s, "headset-1"); }));
    headset.close();
    EXPECT_TRUE(server.wait_until(
        [](HostState& s) { return s.pending_pairings.empty() && s.sessions.empty(); }));
    server.stop();
    EXPECT_NE(log.text().find("connection 1 closed (Headset): peer closed"), std::string::npos)
        << log.text();
}

TEST(ConnectionTest, RevocationDuringAcceptanceIsNotUndone) {
    TestHost server;
    TestHeadset headset;
    ASSERT_TRUE(headset.connect(server.port()));
    auto sas = headset.handshake();
    ASSERT_TRUE(sas);
    ASSERT_TRUE(server.wait_until([](HostState& s) { return has_pending(s, "headset-1"); }));

    // Hold the accepting thread just before it would store the trust, revoke, then let it on.
    server.threads().hold_prefix("nolt-send-");
    respond_pairing(server.host(), "headset-1", true, *sas);
    ASSERT_TRUE(server.threads().wait_held());
    revoke_client(server.host(), base64_encode(headset.key().public_key_der()));
    server.threads().release();

    EXPECT_TRUE(headset.wait_closed());
    EXPECT_TRUE(server.wait_until([](HostState& s) { return s.sessions.empty(); }));
    EXPECT_FALSE(server.trusts(headset.key()));
}

TEST(ConnectionTest, RevokingClosesConnectedAndWaitingSessionsOfThatKey) {
    TestHost server;
    TestHeadset connected("connected"), waiting("waiting"), other("other");
    waiting.use_key(connected.key());
    server.trust(connected.key(), "connected");
    server.trust(other.key(), "other");
    ASSERT_TRUE(connected.connect(server.port()) && connected.handshake());
    EXPECT_EQ(connected.read_control(), accepted_trusted);
    ASSERT_TRUE(other.connect(server.port()) && other.handshake());
    EXPECT_EQ(other.read_control(), accepted_trusted);
    revoke_client(server.host(), base64_encode(connected.key().public_key_der()));
    EXPECT_TRUE(connected.wait_closed());
    // The key is no longer trusted, so a headset with it now waits for the user; revoking
    // again closes it while it waits.
    ASSERT_TRUE(waiting.connect(server.port()) && waiting.handshake());
    ASSERT_TRUE(server.wait_until([](HostState& s) { return has_pending(s, "waiting"); }));
    revoke_client(server.host(), base64_encode(connected.key().public_key_der()));
    EXPECT_TRUE(waiting.wait_closed());
    EXPECT_TRUE(server.wait_until(
        [](HostState& s) { return s.sessions.size() == 1 && s.pending_pairings.empty(); }));
    // The other headset is untouched.
    other.send_control({{"type", "UNKNOWN_TYPE"}});
    EXPECT_FALSE(other.wait_closed(100ms));
}

TEST(ConnectionTest, SessionWhoseReceiveThreadCannotStartIsNotLeftRegistered) {
    TestHost server;
    server.threads().fail_prefix("nolt-recv-");
    TestHeadset headset;
    ASSERT_TRUE(headset.connect(server.port()));
    EXPECT_TRUE(headset.wait_closed());
    EXPECT_TRUE(server.wait_until(
        [](HostState& s) { return s.sessions.empty() && s.next_connection == 2; }));
}

TEST(ConnectionTest, SendThreadThatCannotStartEndsTheConnection) {
    StderrCapture log;
    TestHost server;
    server.threads().fail_prefix("nolt-send-");
    TestHeadset headset;
    server.trust(headset.key(), "headset-1");
    ASSERT_TRUE(headset.connect(server.port()));
    ASSERT_TRUE(headset.handshake());
    EXPECT_TRUE(headset.wait_closed());
    EXPECT_TRUE(server.wait_until([](HostState& s) { return s.sessions.empty(); }));
    server.stop();
    EXPECT_NE(log.text().find("connection 1 closed (Headset): receive error: Resource "
                              "temporarily unavailable"),
              std::string::npos)
        << log.text();
}

TEST(ConnectionTest, ConnectionAfterShutdownIsClosedWithoutANumber) {
    TestHost server;
    shutdown_host(server.host());
    TestHeadset headset;
    ASSERT_TRUE(headset.connect(server.port()));
    EXPECT_TRUE(headset.wait_closed());
    EXPECT_TRUE(
        server.locked([](HostState& s) { return s.sessions.empty() && s.next_connection == 1; }));
}

TEST(ConnectionTest, ShutdownClosesReadySessions) {
    TestHost server;
    TestHeadset headset;
    server.trust(headset.key(), "headset-1");
    ASSERT_TRUE(headset.connect(server.port()) && headset.handshake());
    EXPECT_EQ(headset.read_control(), accepted_trusted);
    server.stop();
    EXPECT_TRUE(headset.wait_closed());
}

TEST(ConnectionTest, EndOfConnectionReleasesOnlyItsOwnMarkersAndStreams) {
    TestHost server;
    TestHeadset owner("owner"), bystander("bystander");
    server.trust(owner.key(), "owner");
    server.trust(bystander.key(), "bystander");
    ASSERT_TRUE(owner.connect(server.port()) && owner.handshake());
    EXPECT_EQ(owner.read_control(), accepted_trusted);
    ASSERT_TRUE(bystander.connect(server.port()) && bystander.handshake());
    EXPECT_EQ(bystander.read_control(), accepted_trusted);

    // Connection 1 owns stream 10, connection 2 owns stream 20 and the markers.
    auto [control_10, stream_10] = make_channel<StreamControl>();
    auto [control_20, stream_20] = make_channel<StreamControl>();
    auto stopped_10 = std::make_shared<std::atomic<bool>>(false);
    auto stopped_20 = std::make_shared<std::atomic<bool>>(false);
    fake::FakeMarkers* fake_markers = nullptr;
    server.locked([&](HostState& s) {
        s.streams[10].control = std::move(control_10);
        s.streams[10].stop_flag = stopped_10;
        s.streams[20].control = std::move(control_20);
        s.streams[20].stop_flag = stopped_20;
        s.stream_owners = {{10, 1}, {20, 2}};
        s.markers_owner = 2;
        auto markers = std::make_unique<fake::FakeMarkers>();
        fake_markers = markers.get();
        s.services.display.markers = std::move(markers);
        return 0;
    });

    owner.close();
    ASSERT_TRUE(server.wait_until([](HostState& s) { return s.sessions.size() == 1; }));
    EXPECT_TRUE(server.locked([](HostState& s) {
        return s.markers_owner == 2 && s.markers_generation == 0 && !s.streams.contains(10) &&
               s.streams.contains(20) &&
               s.stream_owners == std::map<std::uint32_t, std::uint64_t>{{20, 2}};
    }));
    EXPECT_TRUE(*stopped_10);
    auto message = stream_10.try_recv();
    ASSERT_TRUE(message);
    EXPECT_TRUE(std::holds_alternative<stream_control::Stop>(*message));
    EXPECT_FALSE(*stopped_20);
    EXPECT_TRUE(server.locked([&](HostState&) { return fake_markers->calls.empty(); }));

    bystander.close();
    ASSERT_TRUE(server.wait_until([](HostState& s) { return s.sessions.empty(); }));
    EXPECT_TRUE(server.locked([](HostState& s) {
        return !s.markers_owner && s.markers_generation == 1 && s.streams.empty();
    }));
    EXPECT_TRUE(server.locked(
        [&](HostState&) { return fake_markers->calls == std::vector<std::string>{"close"}; }));
    EXPECT_TRUE(*stopped_20);
}

TEST(ConnectionTest, HandshakeDeadlineCoversTheWholeHandshake) {
    StderrCapture log;
    TestHost server;
    server.services().handshake_timeout = 300ms;
    TestHeadset trickler;
    ASSERT_TRUE(trickler.connect(server.port()));
    // One byte every 50 ms keeps every single read short, but not the handshake.
    const auto started = std::chrono::steady_clock::now();
    const std::uint8_t commit_prefix[] = {0, 0, 0, 33, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                          0, 0, 0, 0,  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    bool closed = false;
    for (std::uint8_t byte : commit_prefix) {
        trickler.send_raw(std::span(&byte, 1));
        if (trickler.wait_closed(50ms)) {
            closed = true;
            break;
        }
    }
    const auto elapsed = std::chrono::steady_clock::now() - started;
    EXPECT_TRUE(closed);
    EXPECT_LT(elapsed, 1500ms); // the trickle alone would last 33 x 50 ms
    server.stop();
    EXPECT_NE(log.text().find("receive error: Connection timed out"), std::string::npos)
        << log.text();
}

TEST(ConnectionTest, UnauthenticatedConnectionsAreBoundedPerAddressAndInAll) {
    StderrCapture log;
    TestHost server;
    std::vector<std::unique_ptr<TestHeadset>> held;
    auto open = [&](const std::string& source) {
        auto headset = std::make_unique<TestHeadset>();
        EXPECT_TRUE(headset->connect(server.port(), source));
        return headset;
    };
    for (int i = 0; i < 8; ++i)
        held.push_back(open("127.0.0.1"));
    ASSERT_TRUE(server.wait_until([](HostState& s) { return s.sessions.size() == 8; }));
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(open("127.0.0.1")->wait_closed(2s));
    for (const char* source : {"127.0.0.2", "127.0.0.3", "127.0.0.4"}) {
        for (int i = 0; i < 8; ++i)
            held.push_back(open(source));
    }
    ASSERT_TRUE(server.wait_until([](HostState& s) { return s.sessions.size() == 32; }));
    EXPECT_EQ(server.services().unauthenticated.total(), 32u);

    // All places taken: a new address takes the place of the oldest connection of the
    // busiest address (here all tie, so the oldest of all), which is closed at once.
    held.push_back(open("127.0.0.9"));
    EXPECT_TRUE(held[0]->wait_closed(2s));
    for (std::size_t i = 1; i < held.size(); ++i)
        EXPECT_FALSE(held[i]->wait_closed(1ms)) << i;
    EXPECT_EQ(server.services().unauthenticated.total(), 32u);
    EXPECT_EQ(server.services().unauthenticated.count_for("127.0.0.1"), 7u);
    EXPECT_EQ(server.services().unauthenticated.count_for("127.0.0.9"), 1u);
    // An address as busy as the busiest left gets nothing.
    EXPECT_TRUE(open("127.0.0.2")->wait_closed(2s));

    // A finished handshake frees its place.
    server.trust(held[1]->key(), "headset-1");
    ASSERT_TRUE(held[1]->handshake());
    EXPECT_EQ(held[1]->read_control(), accepted_trusted);
    EXPECT_EQ(server.services().unauthenticated.count_for("127.0.0.1"), 6u);
    held.clear();
    server.stop();
    EXPECT_EQ(server.services().unauthenticated.total(), 0u);

    // One line per refusing address, not one per refused connection; IPv4 peers of the
    // dual-stack listener count and show as their IPv4 address.
    const std::string text = log.text();
    auto count = [&](std::string_view needle) {
        std::size_t found = 0;
        for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
            ++found;
        return found;
    };
    EXPECT_EQ(count("refusing connections from 127.0.0.1: too many unauthenticated"), 1u) << text;
    EXPECT_EQ(count("refusing connections from 127.0.0.2: too many unauthenticated"), 1u) << text;
    EXPECT_EQ(count("): handshake place given to another source"), 1u) << text;
    EXPECT_EQ(count("connection 1 closed ([::ffff:127.0.0.1]:"), 1u) << text;
}

// How often `needle` occurs in `text`.
std::size_t occurrences(const std::string& text, std::string_view needle) {
    std::size_t found = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++found;
    return found;
}

// A newcomer takes the place of a connection whose handshake has just finished but which has
// not claimed its place yet: the two meet at that moment, held there by the hook. The evicted
// connection must end without a session, whatever the closer did to its socket meanwhile.
TEST(ConnectionTest, AnEvictionMeetingAFinishedHandshakeLeavesNoSession) {
    StderrCapture log;
    TestHost server;
    std::mutex mutex;
    std::condition_variable changed;
    bool armed = true;
    bool reached = false;
    bool go_on = false;
    // Only the first connection to get there (the victim) waits; the newcomer passes.
    server.services().before_claiming_place = [&] {
        std::unique_lock lock(mutex);
        if (!std::exchange(armed, false))
            return;
        reached = true;
        changed.notify_all();
        changed.wait(lock, [&] { return go_on; });
    };

    TestHeadset victim("victim");
    server.trust(victim.key(), "victim"); // trusted: nothing but its place stands in its way
    ASSERT_TRUE(victim.connect(server.port(), "127.0.0.1"));
    std::vector<std::unique_ptr<TestHeadset>> held;
    for (const char* source : {"127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.4"}) {
        for (int i = std::string_view(source) == "127.0.0.1" ? 1 : 0; i < 8; ++i) {
            held.push_back(std::make_unique<TestHeadset>());
            ASSERT_TRUE(held.back()->connect(server.port(), source));
        }
    }
    ASSERT_TRUE(server.wait_until([](HostState& s) { return s.sessions.size() == 32; }));
    ASSERT_TRUE(server.wait_until(
        [&](HostState&) { return server.services().unauthenticated.total() == 32; }));

    // The victim's handshake is done on both sides; its receive thread now waits at the claim.
    ASSERT_TRUE(victim.handshake());
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return reached; }));
    }
    // A fifth address takes the oldest place of the tied busiest: the victim's.
    TestHeadset newcomer("newcomer");
    server.trust(newcomer.key(), "newcomer");
    ASSERT_TRUE(newcomer.connect(server.port(), "127.0.0.9"));
    ASSERT_TRUE(server.wait_until(
        [&](HostState&) { return server.services().unauthenticated.count_for("127.0.0.9") == 1; }));
    EXPECT_EQ(server.services().unauthenticated.count_for("127.0.0.1"), 7u);
    {
        std::lock_guard lock(mutex);
        go_on = true;
    }
    changed.notify_all();

    EXPECT_EQ(victim.read_control(2s), std::nullopt);
    EXPECT_TRUE(victim.wait_closed(2s));
    ASSERT_TRUE(server.wait_until([](HostState& s) { return !s.sessions.contains(1); }));
    // The newcomer's own handshake goes through.
    ASSERT_TRUE(newcomer.handshake());
    EXPECT_EQ(newcomer.read_control(), accepted_trusted);
    held.clear();
    server.stop();

    // The victim never had an identity set, so its line names its address.
    const std::string text = log.text();
    const auto line_start = text.find("connection 1 closed ([::ffff:127.0.0.1]:");
    ASSERT_NE(line_start, std::string::npos) << text;
    const std::string line = text.substr(line_start, text.find('\n', line_start) - line_start);
    EXPECT_TRUE(line.ends_with("): handshake place given to another source")) << line;
    EXPECT_EQ(occurrences(text, "client connected: Headset [victim]"), 0u) << text;
    EXPECT_EQ(occurrences(text, "client connected: Headset [newcomer]"), 1u) << text;
}

TEST(ConnectionTest, PairingRequestsBeyondTheQueueBoundAreRefusedAtOnce) {
    StderrCapture log;
    TestHost server;
    std::vector<std::unique_ptr<TestHeadset>> headsets;
    // Connects from `source` and finishes the handshake; the headset then waits or is refused.
    auto request = [&](const std::string& source, const std::string& device_id) -> TestHeadset& {
        auto headset = std::make_unique<TestHeadset>(device_id);
        EXPECT_TRUE(headset->connect(server.port(), source));
        EXPECT_TRUE(headset->handshake());
        headsets.push_back(std::move(headset));
        return *headsets.back();
    };
    auto pending_ids = [&] {
        return server.locked([](HostState& s) {
            std::vector<std::string> ids;
            for (const auto& pending : s.pending_pairings)
                ids.push_back(pending.device_id);
            return ids;
        });
    };
    auto wait_pending = [&](const std::string& device_id) {
        return server.wait_until([&](HostState& s) { return has_pending(s, device_id); });
    };

    // Two per address wait; a third and a fourth are refused as a denial would be.
    request("127.0.0.1", "a1");
    ASSERT_TRUE(wait_pending("a1"));
    TestHeadset& a2 = request("127.0.0.1", "a2");
    ASSERT_TRUE(wait_pending("a2"));
    for (const char* device_id : {"a3", "a4"}) {
        TestHeadset& over = request("127.0.0.1", device_id);
        EXPECT_EQ(over.read_control(), refused("denied"));
        EXPECT_TRUE(over.wait_closed());
    }
    EXPECT_EQ(pending_ids(), (std::vector<std::string>{"a1", "a2"}));

    // A newer request of a waiting device takes that device's place, also from a full address.
    request("127.0.0.1", "a2");
    EXPECT_EQ(a2.read_control(), refused("denied"));
    ASSERT_TRUE(server.wait_until([](HostState& s) {
        return s.pending_pairings.size() == 2 && s.pending_pairings[1].device_id == "a2";
    }));

    // Other addresses fill the queue up to 16; the 17th request is refused.
    for (int i = 0; i < 14; ++i) {
        const std::string device_id = "b" + std::to_string(i);
        request("127.0.1." + std::to_string(i / 2 + 1), device_id);
        ASSERT_TRUE(wait_pending(device_id));
    }
    TestHeadset& seventeenth = request("127.0.2.1", "c1");
    EXPECT_EQ(seventeenth.read_control(), refused("denied"));
    EXPECT_EQ(pending_ids().size(), 16u);
    EXPECT_EQ(pending_ids().front(), "a1"); // the oldest is still the one shown

    // A trusted headset never waits, whatever the queue holds.
    TestHeadset trusted("trusted");
    server.trust(trusted.key(), "trusted");
    ASSERT_TRUE(trusted.connect(server.port(), "127.0.0.1"));
    ASSERT_TRUE(trusted.handshake());
    EXPECT_EQ(trusted.read_control(), accepted_trusted);

    // Once a waiting headset leaves, its place is free again.
    headsets.front()->close();
    ASSERT_TRUE(server.wait_until([](HostState& s) { return s.pending_pairings.size() == 15; }));
    request("127.0.2.1", "c2");
    EXPECT_TRUE(wait_pending("c2"));

    headsets.clear();
    server.stop();
    const std::string text = log.text();
    EXPECT_EQ(occurrences(text, "refusing pairing requests from ::ffff:127.0.0.1: too many "
                                "pairing requests waiting from this address"),
              1u)
        << text;
    EXPECT_EQ(occurrences(text, "refusing pairing requests from ::ffff:127.0.2.1: too many "
                                "pairing requests waiting ("),
              1u)
        << text;
    EXPECT_EQ(occurrences(text, "refusing pairing requests from"), 2u) << text;
}

TEST(ConnectionTest, HandshakeStartsFollowATokenBucketPerAddress) {
    fake::VirtualClock clock;
    TestHost server({}, clock);
    // Each connection ends before the next, so only the bucket can refuse.
    auto admitted = [&](const std::string& source) {
        TestHeadset headset;
        EXPECT_TRUE(headset.connect(server.port(), source));
        ::shutdown(headset.fd(), SHUT_WR);
        EXPECT_TRUE(headset.wait_closed());
        EXPECT_TRUE(server.threads().wait_all_ended());
        return server.locked([](HostState& s) { return s.next_connection; });
    };
    std::uint64_t last = 1;
    for (int i = 0; i < 30; ++i) {
        const auto next = admitted("127.0.0.1");
        EXPECT_EQ(next, last + 1) << "connection " << i;
        last = next;
    }
    EXPECT_EQ(admitted("127.0.0.1"), last);     // the burst is spent
    EXPECT_EQ(admitted("127.0.0.2"), last + 1); // another address has its own bucket
    ++last;
    clock.advance(500ms); // two per second: one more
    EXPECT_EQ(admitted("127.0.0.1"), last + 1);
    EXPECT_EQ(admitted("127.0.0.1"), last + 1);
}

} // namespace
} // namespace nolt
