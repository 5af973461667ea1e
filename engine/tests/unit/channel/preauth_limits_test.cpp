// Bounds on unauthenticated peers: handshake rate per address and /64, the places for
// connections in their handshake and who gets them, source keys, log throttle.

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

using Verdict = HandshakeRateLimiter::Verdict;

SourceKey v4(const std::string& address) {
    return source_key(address);
}

// Host `n` of the test /64 2001:db8:1:2::/64, or of `prefix`.
SourceKey v6(int n, const std::string& prefix = "2001:db8:1:2") {
    return source_key(prefix + "::" + std::to_string(n));
}

int allowed(HandshakeRateLimiter& limiter, const SourceKey& source, int attempts) {
    int count = 0;
    for (int i = 0; i < attempts; ++i)
        count += limiter.allow(source) == Verdict::allowed ? 1 : 0;
    return count;
}

TEST(HandshakeRateLimiter, BurstOfThirtyThenTwoPerSecondPerAddress) {
    fake::VirtualClock clock;
    HandshakeRateLimiter limiter(clock);
    EXPECT_EQ(allowed(limiter, v4("10.0.0.1"), 40), 30);
    EXPECT_EQ(limiter.allow(v4("10.0.0.1")), Verdict::address_over);
    EXPECT_EQ(allowed(limiter, v4("10.0.0.2"), 5), 5);        // another address has its own bucket
    EXPECT_EQ(allowed(limiter, v4("::ffff:10.0.0.1"), 5), 0); // the same address over IPv6

    clock.advance(500ms);
    EXPECT_EQ(allowed(limiter, v4("10.0.0.1"), 5), 1);
    clock.advance(10s);
    EXPECT_EQ(allowed(limiter, v4("10.0.0.1"), 40), 20);
    clock.advance(1h);
    EXPECT_EQ(allowed(limiter, v4("10.0.0.1"), 40), 30); // never more than the burst

    // Many IPv4 addresses are many sources: no ceiling joins them.
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(allowed(limiter, v4("192.0.2." + std::to_string(i)), 30), 30) << i;
}

// Each IPv6 address has the bucket of an IPv4 address, and its /64 a ceiling of four times
// that: one address cannot spend its neighbours' starts, many addresses cannot pass the
// ceiling, and a start refused by one bucket costs the other nothing.
TEST(HandshakeRateLimiter, IPv6AddressesHaveOwnBucketsUnderACeilingPerPrefix) {
    struct Step {
        const char* what;
        SourceKey source;
        int attempts;
        int admitted;
        std::chrono::milliseconds then_wait{0};
    };
    const Step steps[] = {
        {"one address: its own burst", v6(1), 40, 30},
        {"another address of the /64 is not held back by it", v6(2), 30, 30},
        {"a third and a fourth use up the prefix's 120", v6(3), 30, 30},
        {"", v6(4), 31, 30},
        {"a fifth address finds the ceiling", v6(5), 10, 0},
        {"another /64 has its own ceiling", v6(5, "2001:db8:1:3"), 30, 30, 1000ms},
        // One second refills 8 of the prefix's starts and 2 of every address's.
        {"after a second, the ceiling's refill", v6(5), 10, 8},
        {"the ceiling is spent again", v6(6), 1, 0, 500ms},
        // Half a second more: 4 for the prefix; the first address has 3 of its own by now.
        {"a spent address gets no more than its own refill", v6(1), 10, 3},
        {"the rest of the prefix's refill", v6(7), 10, 1},
    };
    fake::VirtualClock clock;
    HandshakeRateLimiter limiter(clock);
    for (const Step& step : steps) {
        EXPECT_EQ(allowed(limiter, step.source, step.attempts), step.admitted) << step.what;
        clock.advance(step.then_wait);
    }

    // Which bucket refuses.
    fake::VirtualClock fresh_clock;
    HandshakeRateLimiter fresh(fresh_clock);
    allowed(fresh, v6(1), 30);
    EXPECT_EQ(fresh.allow(v6(1)), Verdict::address_over);
    for (int n = 2; n <= 4; ++n)
        allowed(fresh, v6(n), 30);
    EXPECT_EQ(fresh.allow(v6(5)), Verdict::prefix_over);
    // Refusals by the ceiling take nothing from the address's own bucket: once the prefix
    // has refilled 32 (4 s), the address still has its whole burst.
    EXPECT_EQ(allowed(fresh, v6(5), 40), 0);
    fresh_clock.advance(4s);
    EXPECT_EQ(allowed(fresh, v6(5), 40), 30);
}

TEST(HandshakeRateLimiter, ForgetsSourcesWhoseBucketsRefilled) {
    fake::VirtualClock clock;
    HandshakeRateLimiter limiter(clock);
    for (int i = 0; i < 100; ++i)
        limiter.allow(v4("192.0.2." + std::to_string(i)));
    EXPECT_EQ(limiter.tracked_sources(), 100u);
    limiter.allow(v6(1));
    EXPECT_EQ(limiter.tracked_sources(), 102u); // the address and its /64
    clock.advance(16s);
    EXPECT_EQ(limiter.allow(v4("198.51.100.1")), Verdict::allowed);
    EXPECT_EQ(limiter.tracked_sources(), 1u);
}

// Holders written as one letter per connection, oldest first: "aab" is two of a, then b. A
// lower-case letter is an IPv4 address; an upper-case one an IPv6 address of the one /64 "P".
struct Holders {
    std::vector<PlaceHolder> holders;

    explicit Holders(std::string_view letters) {
        for (std::size_t i = 0; i < letters.size(); ++i)
            holders.push_back(of(letters.substr(i, 1)));
    }
    static PlaceHolder of(std::string_view letter) {
        const bool ipv6 = letter[0] >= 'A' && letter[0] <= 'Z';
        return {letter, ipv6 ? std::string_view("P") : letter};
    }
};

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
        {"one place each, a newcomer", "abcdefghijklmnopqrstuvwxyz012345", "6",
         Verdict::replace_oldest, 0},
        {"one place each, a holder", "abcdefghijklmnopqrstuvwxyz012345", "q", Verdict::all_full},

        // Inside one /64: a full prefix still takes no ninth place, but its addresses share it.
        {"one address holds the /64, another comes", repeat('A', 8), "B", Verdict::replace_oldest,
         0},
        {"the same address again", repeat('A', 8), "A", Verdict::source_full},
        {"the busiest address loses its oldest", "BAAAAAAB", "C", Verdict::replace_oldest, 1},
        {"as busy as the busiest address", "AAAABBBB", "A", Verdict::source_full},
        {"a new address among equals", "ABCDEFGH", "I", Verdict::replace_oldest, 0},
        {"one of the equals again", "ABCDEFGH", "C", Verdict::source_full},
        {"a less busy address", "AAABBBBB", "A", Verdict::replace_oldest, 3},
        {"a /64 with room left", "AAAAAAA", "A", Verdict::free_place},
        // Every place taken, the /64 among the busiest but under its share: its addresses
        // still share its places.
        {"all full, /64 among the busiest",
         repeat('A', 6) + "B" + repeat('b', 7) + repeat('c', 6) + repeat('d', 6) + repeat('e', 6),
         "C", Verdict::replace_oldest, 0},
        {"all full, /64 among the busiest, its busiest address",
         repeat('A', 6) + "B" + repeat('b', 7) + repeat('c', 6) + repeat('d', 6) + repeat('e', 6),
         "A", Verdict::all_full},
        // Another source evicting from a /64 takes a place of its busiest address, never the
        // place of a headset beside it.
        {"an IPv4 source evicts the /64's busiest address",
         "B" + repeat('A', 7) + repeat('b', 8) + repeat('c', 8) + repeat('d', 8), "e",
         Verdict::replace_oldest, 1},
        {"tied sources: the oldest place of a busiest address",
         repeat('b', 8) + "B" + repeat('A', 7) + repeat('c', 8) + repeat('d', 8), "e",
         Verdict::replace_oldest, 0},
        {"a busier /64 gives way before IPv4 sources",
         "a" + repeat('A', 7) + "B" + repeat('b', 7) + repeat('c', 7) + repeat('d', 7) + "ee", "e",
         Verdict::replace_oldest, 1},
    };
    for (const Case& c : cases) {
        const Holders holders(c.holders);
        const PlaceChoice choice = choose_place(holders.holders, Holders::of(c.newcomer), {8, 32});
        EXPECT_EQ(choice.verdict, c.verdict) << c.name;
        if (c.verdict == Verdict::replace_oldest) {
            EXPECT_EQ(choice.replaced, c.replaced) << c.name;
        }
    }
}

TEST(SourceKey, Table) {
    struct Case {
        std::string_view address;
        std::string_view own;
        std::string_view group;
    };
    const Case cases[] = {
        {"192.0.2.7", "192.0.2.7", "192.0.2.7"},
        {"::ffff:192.0.2.7", "192.0.2.7", "192.0.2.7"}, // the dual-stack listener's view of IPv4
        {"::ffff:127.0.0.1", "127.0.0.1", "127.0.0.1"},
        {"2001:db8:1:2:3:4:5:6", "2001:db8:1:2:3:4:5:6", "2001:db8:1:2::/64"},
        {"2001:db8:1:2:ffff:ffff:ffff:ffff", "2001:db8:1:2:ffff:ffff:ffff:ffff",
         "2001:db8:1:2::/64"},
        {"2001:DB8:1:3:0:0:0:1", "2001:db8:1:3::1", "2001:db8:1:3::/64"}, // one spelling
        {"fe80::1234:5678", "fe80::1234:5678", "fe80::/64"},
        {"::1", "::1", "::/64"},
        {"::ffff:0:192.0.2.7", "::ffff:0:c000:207", "::/64"}, // IPv4-translated, not mapped
        {"?", "?", "?"},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        const SourceKey key = source_key(c.address);
        EXPECT_EQ(key.address, c.own) << c.address;
        EXPECT_EQ(key.group, c.group) << c.address;
        EXPECT_EQ(key.grouped(), c.own != c.group) << c.address;
    }
}

TEST(UnauthenticatedConnections, TicketsHoldPlacesUntilClaimedOrReleased) {
    UnauthenticatedConnections places;
    std::vector<UnauthenticatedConnections::Ticket> tickets;
    for (int i = 0; i < 8; ++i) {
        auto ticket = places.try_admit(v4("10.0.0.1"));
        ASSERT_TRUE(ticket);
        tickets.push_back(std::move(*ticket));
    }
    EXPECT_FALSE(places.try_admit(v4("10.0.0.1")));
    EXPECT_EQ(places.count_for("10.0.0.1"), 8u);

    tickets.front().release();
    tickets.front().release(); // releasing twice frees one place only
    EXPECT_EQ(places.total(), 7u);
    EXPECT_TRUE(tickets[1].claim());
    EXPECT_FALSE(tickets[1].claim()); // claimed once only
    EXPECT_EQ(places.total(), 6u);
    auto again = places.try_admit(v4("10.0.0.1"));
    ASSERT_TRUE(again);
    ASSERT_TRUE(places.try_admit(v4("10.0.0.1"))); // a temporary ticket, gone at once
    EXPECT_EQ(places.total(), 7u);

    tickets.clear(); // destroying tickets frees their places
    EXPECT_EQ(places.total(), 1u);
    UnauthenticatedConnections::Ticket moved = std::move(*again);
    again.reset();
    EXPECT_EQ(places.total(), 1u); // a moved-from ticket frees nothing
    EXPECT_EQ(places.count_for("10.0.0.1"), 1u);
}

TEST(UnauthenticatedConnections, ANewSourceTakesTheOldestPlaceOfTheBusiest) {
    UnauthenticatedConnections places;
    std::vector<std::string> told; // which connections heard that their place was taken
    std::vector<UnauthenticatedConnections::Ticket> tickets;
    for (const char* source : {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4"}) {
        for (int i = 0; i < 8; ++i) {
            const std::string name = std::string(source) + "#" + std::to_string(i);
            auto ticket = places.try_admit(v4(source), [&told, name] { told.push_back(name); });
            ASSERT_TRUE(ticket);
            tickets.push_back(std::move(*ticket));
        }
    }
    EXPECT_EQ(places.total(), 32u);
    EXPECT_FALSE(places.try_admit(v4("10.0.0.1"))); // at its own share

    auto fifth = places.try_admit(v4("10.0.0.5"));
    ASSERT_TRUE(fifth);
    EXPECT_EQ(told, std::vector<std::string>{"10.0.0.1#0"});
    EXPECT_TRUE(tickets[0].lost_place());
    EXPECT_FALSE(tickets[1].lost_place());
    EXPECT_EQ(places.total(), 32u);
    EXPECT_EQ(places.count_for("10.0.0.1"), 7u);
    EXPECT_EQ(places.count_for("10.0.0.5"), 1u);

    // A ticket that lost its place cannot claim it, and frees nothing when it goes.
    EXPECT_FALSE(tickets[0].claim());
    EXPECT_FALSE(tickets[0].lost_place());
    EXPECT_EQ(places.total(), 32u);

    ASSERT_TRUE(places.try_admit(v4("10.0.0.5"))); // 10.0.0.2 is busiest now
    EXPECT_EQ(told, (std::vector<std::string>{"10.0.0.1#0", "10.0.0.2#0"}));
    EXPECT_EQ(places.count_for("10.0.0.5"), 1u); // the temporary ticket went at once
    EXPECT_EQ(places.total(), 31u);
}

TEST(UnauthenticatedConnections, AddressesOfAFullPrefixShareItsPlaces) {
    UnauthenticatedConnections places;
    std::vector<std::string> told;
    std::vector<UnauthenticatedConnections::Ticket> tickets;
    auto admit = [&](int host, const std::string& name) {
        auto ticket = places.try_admit(v6(host), [&told, name] { told.push_back(name); });
        if (ticket)
            tickets.push_back(std::move(*ticket));
        return ticket.has_value();
    };
    for (int i = 0; i < 8; ++i)
        ASSERT_TRUE(admit(1, "neighbour#" + std::to_string(i)));
    EXPECT_FALSE(admit(1, "neighbour#8"));
    EXPECT_EQ(places.count_for("2001:db8:1:2::/64"), 8u);

    // A headset of the same /64 takes the neighbour's oldest place; the /64 keeps its 8.
    ASSERT_TRUE(admit(2, "headset"));
    EXPECT_EQ(told, std::vector<std::string>{"neighbour#0"});
    EXPECT_EQ(places.count_for("2001:db8:1:2::/64"), 8u);
    EXPECT_EQ(places.count_for_address("2001:db8:1:2::1"), 7u);
    // The neighbour reopening cannot take it back; another /64 has a share of its own.
    EXPECT_FALSE(admit(1, "neighbour#9"));
    EXPECT_TRUE(places.try_admit(v6(1, "2001:db8:1:3")));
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
