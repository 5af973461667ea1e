#include "app/page_reload_limit.h"

#include <gtest/gtest.h>

namespace noltbox {
namespace {

using namespace std::chrono_literals;
using Clock = PageReloadLimit::Clock;

TEST(PageReloadLimit, AllowsAFewReloadsPerMinuteAndAgainOnceTheOldestHasAged) {
    PageReloadLimit limit;
    const Clock::time_point start{};
    EXPECT_TRUE(limit.allow(start));
    EXPECT_TRUE(limit.allow(start + 10s));
    EXPECT_TRUE(limit.allow(start + 20s));
    EXPECT_FALSE(limit.allow(start + 30s));
    EXPECT_FALSE(limit.allow(start + 59s)); // a refused reload is not counted, nor does it reset
    EXPECT_TRUE(limit.allow(start + 60s));  // the first has left the minute
    EXPECT_FALSE(limit.allow(start + 61s));
    EXPECT_TRUE(limit.allow(start + 70s));
}

TEST(PageReloadLimit, RareEndsAreAlwaysReloaded) {
    PageReloadLimit limit;
    Clock::time_point now{};
    for (int i = 0; i < 20; ++i, now += 25s)
        EXPECT_TRUE(limit.allow(now)) << i;
}

} // namespace
} // namespace noltbox
