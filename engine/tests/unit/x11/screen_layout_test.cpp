#include "platform/linux/x11/arrangement/screen_layout.h"

#include <gtest/gtest.h>

namespace nolt::x11 {
namespace {

constexpr std::uint64_t output = 100;

LayoutMonitor monitor(std::uint64_t name, RootRect rect, bool automatic = false,
                      bool primary = false, bool listed = true) {
    LayoutMonitor m{.name = name,
                    .rect = rect,
                    .primary = primary,
                    .automatic = automatic,
                    .listed = listed,
                    .outputs = {}};
    if (automatic)
        m.outputs = {output};
    return m;
}

// A 1920 x 1080 output (monitor 1, primary) at the top left of a 3840 x 2160 screen, and a
// client monitor (2) of 2560 x 1080 below it.
ScreenLayout output_and_client() {
    ScreenLayout layout;
    layout.size = {3840, 2160};
    layout.min_size = {8, 8};
    layout.max_size = {3840, 2160};
    layout.crtcs = {
        {.id = 10, .rect = {0, 0, 1920, 1080}, .mode = 7, .rotation = 1, .outputs = {output}}};
    layout.monitors = {monitor(1, {0, 0, 1920, 1080}, true, true),
                       monitor(2, {0, 1080, 2560, 1080})};
    return layout;
}

// A 1920 x 1080 output split in two by client monitors: its left half (4, primary) set on the
// output, its right half (5) set without outputs on the output's CRTC; a client monitor (2) of
// its own right of it.
ScreenLayout split_output() {
    ScreenLayout layout = output_and_client();
    layout.size = {3840, 1080};
    layout.monitors = {monitor(4, {0, 0, 960, 1080}, false, true), monitor(5, {960, 0, 960, 1080}),
                       monitor(2, {1920, 0, 1920, 1080})};
    layout.monitors[0].outputs = {output};
    return layout;
}

TEST(ScreenLayout, PlansMovesShiftAndSize) {
    struct Case {
        const char* name;
        ScreenLayout current;
        std::map<std::uint64_t, DesktopPoint> staged;
        std::vector<RootRect> monitors; // expected, in order
        RootRect crtc;                  // the first CRTC, expected
        ScreenExtent size;
    };
    ScreenLayout with_third = output_and_client();
    with_third.monitors.push_back(monitor(3, {1920, 0, 100, 100}));
    // A client's monitor on the output, covering it whole.
    ScreenLayout client_on_output = output_and_client();
    client_on_output.monitors[0].automatic = false;
    ScreenLayout unlisted_first = output_and_client();
    unlisted_first.monitors = {monitor(5, {0, 0, 100, 100}, false, true, false),
                               monitor(6, {100, 0, 1000, 500}), monitor(7, {1100, 0, 1000, 500})};
    unlisted_first.crtcs[0].rect.y = 1080; // below them, shown by none

    const std::vector<Case> cases = {
        {"client monitor above: the output's CRTC moves down and right, the screen shrinks",
         output_and_client(),
         {{1, {0, 0}}, {2, {-320, -1080}}},
         {{320, 1080, 1920, 1080}, {0, 0, 2560, 1080}},
         {320, 1080, 1920, 1080},
         {2560, 2160}},
        {"a monitor that is not arranged keeps its place on the desktop",
         with_third,
         {{1, {0, 0}}, {2, {-320, -1080}}},
         {{320, 1080, 1920, 1080}, {0, 0, 2560, 1080}, {2240, 1080, 100, 100}},
         {320, 1080, 1920, 1080},
         {2560, 2160}},
        {"a client's monitor on the output moves with its CRTC",
         client_on_output,
         {{1, {0, 0}}, {2, {-320, -1080}}},
         {{320, 1080, 1920, 1080}, {0, 0, 2560, 1080}},
         {320, 1080, 1920, 1080},
         {2560, 2160}},
        {"both halves of a split output move with its CRTC",
         split_output(),
         {{4, {0, 0}}, {5, {960, 0}}, {2, {-1920, 0}}},
         {{1920, 0, 960, 1080}, {2880, 0, 960, 1080}, {0, 0, 1920, 1080}},
         {1920, 0, 1920, 1080},
         {3840, 1080}},
        {"a split output's other half, not arranged, keeps its place beside the first",
         split_output(),
         {{4, {0, 0}}, {2, {-1920, 0}}},
         {{1920, 0, 960, 1080}, {2880, 0, 960, 1080}, {0, 0, 1920, 1080}},
         {1920, 0, 1920, 1080},
         {3840, 1080}},
        {"without a listed primary the first listed monitor is the origin",
         unlisted_first,
         {{6, {0, 0}}, {7, {-1000, 0}}},
         {{900, 0, 100, 100}, {1000, 0, 1000, 500}, {0, 0, 1000, 500}},
         {0, 1080, 1920, 1080},
         {2000, 2160}},
    };
    for (const Case& c : cases) {
        auto target = plan_screen_layout(c.current, c.staged);
        ASSERT_TRUE(target) << c.name;
        ASSERT_EQ(target->monitors.size(), c.monitors.size()) << c.name;
        for (std::size_t i = 0; i < c.monitors.size(); ++i)
            EXPECT_EQ(target->monitors[i].rect, c.monitors[i]) << c.name << " #" << i;
        EXPECT_EQ(target->crtcs[0].rect, c.crtc) << c.name;
        EXPECT_EQ(target->size, c.size) << c.name;
        // Nothing but positions and the size changes.
        ScreenLayout positions_only = *target;
        positions_only.size = c.current.size;
        for (std::size_t i = 0; i < c.monitors.size(); ++i)
            positions_only.monitors[i].rect = c.current.monitors[i].rect;
        positions_only.crtcs[0].rect = c.current.crtcs[0].rect;
        EXPECT_EQ(positions_only, c.current) << c.name;
    }
}

TEST(ScreenLayout, RefusesWhatCannotBeDone) {
    ScreenLayout no_crtc = output_and_client();
    no_crtc.crtcs.clear();
    // One CRTC for the whole screen, a client's monitor on its output at the left and one
    // without outputs on its right part.
    ScreenLayout swapped_on_one_crtc = output_and_client();
    swapped_on_one_crtc.crtcs[0].rect = {0, 0, 3840, 2160};
    swapped_on_one_crtc.monitors = {monitor(4, {0, 0, 1920, 1080}, false, true),
                                    monitor(2, {1920, 0, 1920, 1080})};
    swapped_on_one_crtc.monitors[0].outputs = {output};
    const struct {
        const char* name;
        ScreenLayout current;
        std::map<std::uint64_t, DesktopPoint> staged;
        std::int32_t code;
    } cases[] = {
        {"a staged monitor that is gone", output_and_client(), {{9, {0, 0}}}, change_bad_param},
        {"beyond X's coordinates", output_and_client(), {{2, {40000, 0}}}, change_failed},
        {"an output's monitor without its CRTC", no_crtc, {{2, {-1920, 0}}}, change_failed},
        {"the halves of a split output apart", split_output(), {{5, {0, 1080}}}, change_failed},
        {"one half of a split output alone",
         split_output(),
         {{4, {0, 0}}, {5, {1000, 0}}},
         change_failed},
        {"monitors swapped on one CRTC",
         swapped_on_one_crtc,
         {{4, {0, 0}}, {2, {-1920, 0}}},
         change_failed},
    };
    for (const auto& c : cases)
        EXPECT_EQ(plan_screen_layout(c.current, c.staged), std::unexpected(c.code)) << c.name;
    EXPECT_EQ(plan_screen_layout(output_and_client(), {}), output_and_client());
}

TEST(ScreenLayout, StepsGrowFirstAndShrinkLast) {
    const ScreenLayout current = output_and_client();
    auto above = plan_screen_layout(current, {{1, {0, 0}}, {2, {-320, -1080}}});
    ASSERT_TRUE(above);
    LayoutSteps steps = layout_steps(current, *above);
    EXPECT_EQ(steps.grow_to, std::nullopt);
    EXPECT_EQ(steps.moved_crtcs, std::vector<std::size_t>{0});
    EXPECT_EQ(steps.first_reset, 1u);
    EXPECT_EQ(steps.shrink_to, (ScreenExtent{2560, 2160}));

    // From there to side by side: wider but lower, so the screen first holds both.
    auto beside = plan_screen_layout(*above, {{1, {0, 0}}, {2, {1920, 0}}});
    ASSERT_TRUE(beside);
    EXPECT_EQ(beside->size, (ScreenExtent{4480, 1080}));
    steps = layout_steps(*above, *beside);
    EXPECT_EQ(steps.grow_to, (ScreenExtent{4480, 2160}));
    EXPECT_EQ(steps.shrink_to, (ScreenExtent{4480, 1080}));

    // Only the output moves when the client monitor's place stays; later client monitors are
    // set again behind the first one that moves, so the server's order stays.
    ScreenLayout three = current;
    three.monitors.push_back(monitor(3, {2560, 1080, 100, 100}));
    ScreenLayout moved = three;
    moved.crtcs[0].rect.x = 100;
    moved.monitors[0].rect.x = 100;
    steps = layout_steps(three, moved);
    EXPECT_EQ(steps.first_reset, std::nullopt);
    EXPECT_EQ(steps.moved_crtcs, std::vector<std::size_t>{0});
    moved.monitors[2].rect.x = 0;
    EXPECT_EQ(layout_steps(three, moved).first_reset, 2u);
}

} // namespace
} // namespace nolt::x11
