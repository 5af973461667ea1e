// Bounds on unauthenticated peers: handshake rate per source, the places for connections in
// their handshake and who gets them, source groups, log throttle.

#include "platform/fake/virtual_clock.h"
#include "proto/admission/handshake_rate_limiter.h"
#include "proto/admission/log_throttle.h"
#include "proto/admission/place_choice.h"
#include "proto/admission/source_group.h"
#include "proto/admission/unauthenticated_connections.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace nolt::proto {
namespace {

using namespace std::chrono_literals;

int allowed(HandshakeRateLimiter& limiter, std::string_view source, int attempts) {
    int count = 0;
    for (int i = 0; i < attempts; ++i)
        count += limiter.allow(source) ? 1 : 0;
    return count;
}

TEST(HandshakeRateLimiter, BurstOfThirtyThenTwoPerSecondPerSource) {
    fake::VirtualClock clock;
    HandshakeRateLimiter limiter(clock);
    EXPECT_EQ(allowed(limiter, "10.0.0.1", 40), 30);
    EXPECT_EQ(allowed(limiter, "10.0.0.2", 5), 5); // another source has its own bucket

    clock.advance(500ms);
    EXPECT_EQ(allowed(limiter, "10.0.0.1", 5), 1);
    clock.advance(10s);
    EXPECT_EQ(allowed(limiter, "10.0.0.1", 40), 20);
    clock.advance(1h);
    EXPECT_EQ(allowed(limiter, "10.0.0.1", 40), 30); // never more than the burst
}

TEST(HandshakeRateLimiter, ForgetsSourcesWhoseBucketsRefilled) {
    fake::VirtualClock clock;
    HandshakeRateLimiter limiter(clock);
    for (int i = 0; i < 100; ++i)
        limiter.allow("192.0.2." + std::to_string(i));
    EXPECT_EQ(limiter.tracked_sources(), 100u);
    clock.advance(16s);
    EXPECT_TRUE(limiter.allow("198.51.100.1"));
    EXPECT_EQ(limiter.tracked_sources(), 1u);
}

// Holders written as one letter per connection, oldest first: "aab" is two of a, then b.
std::vector<std::string_view> holders_of(std::string_view letters) {
    std::vector<std::string_view> holders;
    for (std::size_t i = 0; i < letters.size(); ++i)
        holders.push_back(letters.substr(i, 1));
    return holders;
}

std::string repeat(char source, std::size_t times) {
    return std::string(times, source);
}

TEST(ChoosePlace, Table) {
    using Verdict = PlaceChoice::Verdict;
    const std::string four_full = repeat('a', 8) + repeat('b', 8) + repeat('c', 8) + repeat('d', 8);
    struct Case {
        std::string name;
        std::string holders;
        std::string_view newcomer;
        Verdict verdict;
        std::size_t replaced = 0;
    };
    const Case cases[] = {
        {"empty", "", "a", Verdict::free_place},
        {"room left", "aaaaaaab", "b", Verdict::free_place},
        {"own share taken, room left", repeat('a', 8), "a", Verdict::source_full},
        {"own share taken, all full", four_full, "a", Verdict::source_full},
        // Four sources hold every place; a fifth takes the oldest place of the busiest (all
        // four tie, so the oldest of all).
        {"fifth source", four_full, "e", Verdict::replace_oldest, 0},
        {"interleaved ties: oldest of all",
         "badc" + repeat('a', 7) + repeat('b', 7) + repeat('c', 7) + repeat('d', 7), "e",
         Verdict::replace_oldest, 0},
        // a gave one place away: now b, c and d are busiest, b's oldest is the oldest of them.
        {"busiest lose their oldest",
         repeat('a', 7) + repeat('b', 8) + repeat('c', 8) + repeat('d', 8) + "e", "e",
         Verdict::replace_oldest, 7},
        {"busiest is not the oldest",
         "aaaa" + repeat('b', 8) + "aaa" + repeat('c', 8) + repeat('d', 8) + "e", "a",
         Verdict::replace_oldest, 4},
        {"a less busy source may take",
         repeat('a', 7) + repeat('b', 8) + repeat('c', 8) + repeat('d', 8) + "e", "a",
         Verdict::replace_oldest, 7},
        {"as busy as the busiest",
         repeat('a', 7) + repeat('b', 7) + repeat('c', 6) + repeat('d', 6) + repeat('e', 6), "a",
         Verdict::all_full},
        {"one place each, a newcomer", "abcdefghijklmnopqrstuvwxyzABCDEF", "G",
         Verdict::replace_oldest, 0},
        {"one place each, a holder", "abcdefghijklmnopqrstuvwxyzABCDEF", "q", Verdict::all_full},
    };
    for (const Case& c : cases) {
        const auto holders = holders_of(c.holders);
        const PlaceChoice choice = choose_place(holders, c.newcomer, {8, 32});
        EXPECT_EQ(choice.verdict, c.verdict) << c.name;
        if (c.verdict == Verdict::replace_oldest) {
            EXPECT_EQ(choice.replaced, c.replaced) << c.name;
        }
    }
}

TEST(SourceGroup, Table) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"192.0.2.7", "192.0.2.7"},
        {"::ffff:192.0.2.7", "192.0.2.7"}, // the dual-stack listener's view of IPv4
        {"::ffff:127.0.0.1", "127.0.0.1"},
        {"2001:db8:1:2:3:4:5:6", "2001:db8:1:2::/64"},
        {"2001:db8:1:2:ffff:ffff:ffff:ffff", "2001:db8:1:2::/64"},
        {"2001:db8:1:3::1", "2001:db8:1:3::/64"},
        {"fe80::1234:5678", "fe80::/64"},
        {"::1", "::/64"},
        {"::ffff:0:192.0.2.7", "::/64"}, // not mapped: an IPv4-translated address
        {"?", "?"},
        {"", ""},
    };
    for (const auto& [address, group] : cases)
        EXPECT_EQ(source_group(address), group) << address;
}

TEST(UnauthenticatedConnections, TicketsHoldPlacesUntilReleased) {
    UnauthenticatedConnections places;
    std::vector<UnauthenticatedConnections::Ticket> tickets;
    for (int i = 0; i < 8; ++i) {
        auto ticket = places.try_admit("a");
        ASSERT_TRUE(ticket);
        tickets.push_back(std::move(*ticket));
    }
    EXPECT_FALSE(places.try_admit("a"));
    EXPECT_EQ(places.count_for("a"), 8u);

    tickets.front().release();
    tickets.front().release(); // releasing twice frees one place only
    EXPECT_EQ(places.total(), 7u);
    auto again = places.try_admit("a");
    ASSERT_TRUE(again);
    EXPECT_FALSE(places.try_admit("a"));

    tickets.clear(); // destroying tickets frees their places
    EXPECT_EQ(places.total(), 1u);
    UnauthenticatedConnections::Ticket moved = std::move(*again);
    again.reset();
    EXPECT_EQ(places.total(), 1u); // a moved-from ticket frees nothing
    EXPECT_EQ(places.count_for("a"), 1u);
}

TEST(UnauthenticatedConnections, ANewSourceTakesTheOldestPlaceOfTheBusiest) {
    UnauthenticatedConnections places;
    std::vector<std::string> told; // which connections heard that their place was taken
    std::vector<UnauthenticatedConnections::Ticket> tickets;
    for (const char* source : {"a", "b", "c", "d"}) {
        for (int i = 0; i < 8; ++i) {
            const std::string name = source + std::to_string(i);
            auto ticket = places.try_admit(source, [&told, name] { told.push_back(name); });
            ASSERT_TRUE(ticket);
            tickets.push_back(std::move(*ticket));
        }
    }
    EXPECT_EQ(places.total(), 32u);
    EXPECT_FALSE(places.try_admit("a")); // at its own share

    auto fifth = places.try_admit("e");
    ASSERT_TRUE(fifth);
    EXPECT_EQ(told, std::vector<std::string>{"a0"});
    EXPECT_TRUE(tickets[0].lost_place());
    EXPECT_FALSE(tickets[1].lost_place());
    EXPECT_EQ(places.total(), 32u);
    EXPECT_EQ(places.count_for("a"), 7u);
    EXPECT_EQ(places.count_for("e"), 1u);

    // The ticket that lost its place frees nothing when it goes.
    tickets[0].release();
    EXPECT_FALSE(tickets[0].lost_place());
    EXPECT_EQ(places.total(), 32u);

    ASSERT_TRUE(places.try_admit("e")); // b is busiest now
    EXPECT_EQ(told, (std::vector<std::string>{"a0", "b0"}));
    EXPECT_EQ(places.count_for("e"), 1u); // the temporary ticket went at once
    EXPECT_EQ(places.total(), 31u);
}

TEST(LogThrottle, OncePerSourceAndMinute) {
    fake::VirtualClock clock;
    LogThrottle throttle(clock);
    EXPECT_TRUE(throttle.should_log("a"));
    EXPECT_FALSE(throttle.should_log("a"));
    EXPECT_TRUE(throttle.should_log("b"));
    clock.advance(59s);
    EXPECT_FALSE(throttle.should_log("a"));
    clock.advance(1s);
    EXPECT_TRUE(throttle.should_log("a"));
    EXPECT_FALSE(throttle.should_log("a"));
    clock.advance(2min);
    EXPECT_TRUE(throttle.should_log("c"));
    EXPECT_EQ(throttle.tracked_sources(), 1u); // a and b were forgotten
}

} // namespace
} // namespace nolt::proto
