/*
 * Checks two parts of marker stacking. marker_restacks takes the windows from bottom to top and
 * returns the restacks that lift markers above ordinary windows. RestackPacer spaces those looks
 * at least an interval apart. The pacer runs through want, due, timeout_ms and looked on explicit
 * time points, so no real clock is read.
 */
#include "platform/linux/x11/marker_stacking.h"

#include <gtest/gtest.h>

#include <vector>

namespace nolt::x11 {
namespace {

using namespace std::chrono_literals;

// One-letter kinds keep each case's bottom-to-top list on one line.
constexpr auto H = StackedKind::hidden;
constexpr auto N = StackedKind::ordinary;
constexpr auto O = StackedKind::override_redirect;
constexpr auto M = StackedKind::marker;

TEST(MarkerStacking, MarkersGoAboveOrdinaryWindowsButNeverAboveOverrideRedirectOnes) {
    struct Case {
        const char* what;
        std::vector<StackedKind> bottom_to_top;
        std::vector<MarkerRestack> restacks;
    };
    // Each pair gives a marker's index and the index of the window to put it above. That window is
    // the topmost visible ordinary window above the marker, searching only up to the first
    // override-redirect window. In {M, N, H, N, O, N}, marker 0 goes above window 3, not 5,
    // because window 4 is override-redirect.
    const Case cases[] = {
        {"nothing at all", {}, {}},
        {"no markers", {N, O, N}, {}},
        {"markers on top", {N, N, M, M}, {}},
        {"a window mapped after them", {N, M, M, N}, {{1, 3}, {2, 3}}},
        {"the topmost of several", {M, N, H, N}, {{0, 3}}},
        {"hidden windows cover nothing", {M, H, H}, {}},
        {"a menu above them", {N, M, M, O}, {}},
        {"a window above a screen locker", {M, O, N}, {}},
        {"a window below a screen locker", {M, N, H, N, O, N}, {{0, 3}}},
        {"markers apart", {N, M, O, M, N}, {{3, 4}}},
        {"a marker between two windows", {M, N, M, N}, {{0, 3}, {2, 3}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(marker_restacks(c.bottom_to_top), c.restacks) << c.what;
}

TEST(MarkerStacking, LooksAtMostOncePerInterval) {
    RestackPacer pacer(250ms);
    const RestackPacer::TimePoint t0{10s};
    EXPECT_FALSE(pacer.due(t0));
    EXPECT_EQ(pacer.timeout_ms(t0), -1); // nothing wanted: wait for events alone

    pacer.want(t0); // the first look is at once
    EXPECT_TRUE(pacer.due(t0));
    EXPECT_EQ(pacer.timeout_ms(t0), 0);
    pacer.looked(t0);

    // A burst right after: one look, an interval after the last.
    pacer.want(t0 + 10ms);
    pacer.want(t0 + 100ms);
    EXPECT_FALSE(pacer.due(t0 + 249ms));
    // The wait runs from the look at t0, not from the wants: 250 minus 10 leaves 240.
    EXPECT_EQ(pacer.timeout_ms(t0 + 10ms), 240);
    EXPECT_TRUE(pacer.due(t0 + 250ms));
    // The look at 260 ms takes up both wants, so nothing is pending at 300 ms and the wait is
    // unbounded again.
    pacer.looked(t0 + 260ms);
    EXPECT_FALSE(pacer.due(t0 + 300ms));
    EXPECT_EQ(pacer.timeout_ms(t0 + 300ms), -1);

    // Long after the last look: at once again.
    pacer.want(t0 + 2s);
    EXPECT_TRUE(pacer.due(t0 + 2s));
}

} // namespace
} // namespace nolt::x11
