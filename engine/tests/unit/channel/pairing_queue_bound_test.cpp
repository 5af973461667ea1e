// The bound on pairing requests waiting for the user: 2 per source address, 16 in all, and a
// request that replaces waiting ones of its device id is counted once.

#include "host/connections/pairing_queue_bound.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nolt {
namespace {

using Verdict = PairingQueueBound::Verdict;

PendingPairing waiting(std::string source, std::string device_id) {
    PendingPairing request;
    request.device_id = std::move(device_id);
    request.source = std::move(source);
    return request;
}

// `count` requests, two per address ("10.0.0.0", "10.0.0.1", ...), device ids "d0", "d1", ...
std::vector<PendingPairing> queue_of(int count) {
    std::vector<PendingPairing> queue;
    for (int i = 0; i < count; ++i)
        queue.push_back(waiting("10.0.0." + std::to_string(i / 2), "d" + std::to_string(i)));
    return queue;
}

TEST(PairingQueueBound, CountsPerSourceAndInAllLeavingOutTheReplacedDevice) {
    struct Case {
        const char* name;
        std::vector<PendingPairing> queue;
        std::string source;
        std::string device_id;
        Verdict expected;
    };
    const Case cases[] = {
        {"empty queue", {}, "10.0.0.1", "new", Verdict::admitted},
        {"one from the source", {waiting("a", "d1")}, "a", "new", Verdict::admitted},
        {"two from the source",
         {waiting("a", "d1"), waiting("a", "d2")},
         "a",
         "new",
         Verdict::source_full},
        {"two from another source",
         {waiting("b", "d1"), waiting("b", "d2")},
         "a",
         "new",
         Verdict::admitted},
        {"fifteen waiting", queue_of(15), "fresh", "new", Verdict::admitted},
        {"sixteen waiting", queue_of(16), "fresh", "new", Verdict::queue_full},
        {"full source and full queue", queue_of(16), "10.0.0.0", "new", Verdict::source_full},
        // A replacement takes the place of the request it removes.
        {"replaces one of its source's two",
         {waiting("a", "d1"), waiting("a", "d2")},
         "a",
         "d2",
         Verdict::admitted},
        {"replaces a request of a full queue", queue_of(16), "fresh", "d7", Verdict::admitted},
        {"replaces from another address", queue_of(16), "10.0.0.0", "d9", Verdict::source_full},
        {"replaces every request of the device",
         {waiting("a", "same"), waiting("a", "same"), waiting("b", "x")},
         "a",
         "same",
         Verdict::admitted},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PairingQueueBound::judge(c.queue, c.source, c.device_id), c.expected);
    }
}

} // namespace
} // namespace nolt
