#pragma once
// What the headset connections of one Host share besides the Host itself: the clock, the
// random source, how threads are started, and the bounds on peers that have not yet proved
// who they are. Kept apart from the Host so tests can run connections on their own terms.

#include "crypto/random_source.h"
#include "platform/clock.h"
#include "proto/admission/handshake_rate_limiter.h"
#include "proto/admission/log_throttle.h"
#include "proto/admission/unauthenticated_connections.h"

#include <chrono>
#include <expected>
#include <functional>
#include <string>

namespace nolt {

// Starts `body` on a new detached thread called `name`; the error is the system's text, and
// `body` (with everything it holds) is released unrun.
using ThreadStarter = std::function<std::expected<void, std::string>(
    std::string name, std::move_only_function<void()> body)>;

std::expected<void, std::string> start_detached_thread(std::string name,
                                                       std::move_only_function<void()> body);

struct ConnectionServices {
    explicit ConnectionServices(Clock& clock = system_clock(),
                                crypto::RandomSource& random = crypto::system_random(),
                                ThreadStarter start_thread = &start_detached_thread)
        : clock(clock), random(random), start_thread(std::move(start_thread)),
          handshake_starts(clock), refusal_log(clock), pairing_refusal_log(clock) {}
    ConnectionServices(const ConnectionServices&) = delete;
    ConnectionServices& operator=(const ConnectionServices&) = delete;

    Clock& clock;
    crypto::RandomSource& random;
    ThreadStarter start_thread;

    // The whole handshake must be done within this time, however the peer spreads its bytes.
    std::chrono::milliseconds handshake_timeout{std::chrono::seconds(15)};
    // Per address: burst 30, then 2 handshake starts per second; per IPv6 /64 four times that.
    proto::HandshakeRateLimiter handshake_starts;
    // At most 8 connections per source (an IPv6 /64 counts as one) and 32 in all before the
    // handshake is done; when all are taken, a source holding fewer than the busiest takes the
    // oldest place of that one, and inside a /64 the same holds between its addresses.
    proto::UnauthenticatedConnections unauthenticated;
    // Runs on the receive thread between a finished handshake and the claim of its place, so a
    // test can meet an eviction at that moment. Empty in the engine.
    std::function<void()> before_claiming_place;
    // Refused connections are logged once per source and minute, not one line each.
    proto::LogThrottle refusal_log;
    // Likewise pairing requests refused because too many wait for the user already; kept
    // apart so that one kind of refusal does not hide the other.
    proto::LogThrottle pairing_refusal_log;
};

} // namespace nolt
