// Bounds on unauthenticated peers: handshake rate per source, connection counts, log throttle.

#include "platform/fake/virtual_clock.h"
#include "proto/handshake_rate_limiter.h"
#include "proto/log_throttle.h"
#include "proto/unauthenticated_connections.h"

#include <gtest/gtest.h>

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

TEST(UnauthenticatedConnections, EightPerSourceAndThirtyTwoInAll) {
    UnauthenticatedConnections counters;
    std::vector<UnauthenticatedConnections::Ticket> tickets;
    for (int i = 0; i < 8; ++i) {
        auto ticket = counters.try_admit("a");
        ASSERT_TRUE(ticket);
        tickets.push_back(std::move(*ticket));
    }
    EXPECT_FALSE(counters.try_admit("a"));
    for (int source = 0; source < 3; ++source) {
        for (int i = 0; i < 8; ++i) {
            auto ticket = counters.try_admit("b" + std::to_string(source));
            ASSERT_TRUE(ticket);
            tickets.push_back(std::move(*ticket));
        }
    }
    EXPECT_EQ(counters.total(), 32u);
    EXPECT_FALSE(counters.try_admit("fresh")); // the host as a whole is full

    tickets.front().release();
    tickets.front().release(); // releasing twice frees one slot only
    EXPECT_EQ(counters.total(), 31u);
    EXPECT_EQ(counters.count_for("a"), 7u);
    auto again = counters.try_admit("a");
    ASSERT_TRUE(again);
    EXPECT_FALSE(counters.try_admit("fresh"));

    tickets.clear(); // destroying tickets frees their slots
    EXPECT_EQ(counters.total(), 1u);
    UnauthenticatedConnections::Ticket moved = std::move(*again);
    again.reset();
    EXPECT_EQ(counters.total(), 1u); // a moved-from ticket frees nothing
    EXPECT_EQ(counters.count_for("a"), 1u);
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
