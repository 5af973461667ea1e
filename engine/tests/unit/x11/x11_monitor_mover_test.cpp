// GoogleTest first: Xlib defines None and Bool as macros.
#include <gtest/gtest.h>

#include "display/monitor_arrangement.h"
#include "platform/linux/x11/arrangement/x11_monitor_mover.h"
#include "platform/linux/x11/arrangement/x11_screen_layout.h"
#include "platform/linux/x11/x11_display_configuration.h"
#include "platform/linux/x11/x11_objects.h"
#include "randr_screen.h"
#include "xvfb_fixture.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <thread>

namespace nolt {
namespace {

using test::RandrScreen;
using test::ShownMonitor;
using test::ShownRect;
using test::ShownScreen;
using test::XClient;
using test::XvfbServer;

constexpr const char* output_monitor = "screen"; // Xvfb's one output, and its monitor's name
constexpr const char* client_monitor = "\\\\.\\DISPLAY2";

// A screen of at most 3840 x 2160 whose primary monitor comes from its output (1920 x 1080 at
// the top left), with a client monitor of 2560 x 1080 below it, named as the driver stand-in
// names its virtual monitors: physical:1 and physical:2 on the desktop.
class X11Arrangement : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!server.ready())
            GTEST_SKIP() << "Xvfb is not available";
        client = std::make_unique<XClient>(server.name());
        screen = std::make_unique<RandrScreen>(server.name());
        ASSERT_TRUE(screen->show_output(1920, 1080, 0, 0));
        screen->set_primary_output();
        ASSERT_TRUE(client->set_monitor({client_monitor, 0, 1080, 2560, 1080, 677, 286}));
        ASSERT_EQ(screen->shown(), shown(3840, 2160, {0, 0}, {0, 1080}));
        arrangement = std::make_unique<MonitorArrangement>(new_x11_display_configuration(),
                                                           new_x11_monitor_mover());
    }

    // What the screen shows with the output's monitor and CRTC at `main` and the client
    // monitor at `other`.
    static ShownScreen shown(int width, int height, ShownRect main, ShownRect other) {
        main.width = 1920;
        main.height = 1080;
        other.width = 2560;
        other.height = 1080;
        return {width,
                height,
                {ShownMonitor{output_monitor, main, true, true},
                 ShownMonitor{client_monitor, other, false, false}},
                {main}};
    }

    // The other display's centre relative to the main one's, in widths of the main display.
    std::expected<void, HostError> arrange(double x, double y) {
        const ArrangementItem items[] = {{"physical:1", 0, 0, 1.0, 0.5625},
                                         {"physical:2", x, y, 4.0 / 3.0, 0.5625}};
        return arrangement->apply_arrangement(items, {});
    }

    XvfbServer server{3840, 2160};
    std::unique_ptr<XClient> client;
    std::unique_ptr<RandrScreen> screen;
    std::unique_ptr<MonitorArrangement> arrangement;
};

TEST_F(X11Arrangement, MovesTheOutputByItsCrtcAndTheClientMonitorByItsRectangle) {
    // Above the main display: the client monitor goes to the root window's top left corner,
    // the output's CRTC below it, and the screen shrinks to the layout's 2560 x 2160.
    ASSERT_TRUE(arrange(0, 1.0));
    EXPECT_EQ(screen->shown(), shown(2560, 2160, {320, 1080}, {0, 0}));
    auto monitors = new_x11_display_configuration()->enumerate_monitors();
    ASSERT_EQ(monitors.size(), 2u);
    EXPECT_EQ((std::tuple{monitors[0].device_name, monitors[0].left, monitors[0].top,
                          monitors[0].primary}),
              (std::tuple{std::string("\\\\.\\DISPLAY1"), 0, 0, true}));
    EXPECT_EQ((std::tuple{monitors[1].device_name, monitors[1].left, monitors[1].top}),
              (std::tuple{std::string(client_monitor), -320, -1080}));

    // Back below it, left-aligned by the arrangement's numbers; then to its left, which needs a
    // screen of 4480 pixels: more than the server allows, so nothing moves.
    ASSERT_TRUE(arrange(1.0 / 6.0, -1.0));
    EXPECT_EQ(screen->shown(), shown(2560, 2160, {0, 0}, {0, 1080}));
    const ShownScreen before = screen->shown();
    auto refused = arrange(-1.2, 0);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, ErrorCode::internal);
    EXPECT_EQ(refused.error().message,
              "display configuration failed (ChangeDisplaySettingsEx = -1)");
    EXPECT_EQ(screen->shown(), before);
}

// A step that the server refuses after the CRTC and the client monitor have moved: both go
// back, and so does the screen's size.
TEST_F(X11Arrangement, AFailedStepPutsEverythingBack) {
    const ShownScreen before = screen->shown();
    DisplayConnection display(XOpenDisplay(server.name().c_str()));
    ASSERT_TRUE(display);
    auto current = x11::read_screen_layout(display.get());
    ASSERT_TRUE(current);
    const std::uint64_t output_name = XInternAtom(display.get(), output_monitor, False);
    const std::uint64_t client_name = XInternAtom(display.get(), client_monitor, False);
    auto target =
        x11::plan_screen_layout(*current, {{output_name, {0, 0}}, {client_name, {-320, -1080}}});
    ASSERT_TRUE(target);
    // Last, the screen would shrink to a width that cuts the moved CRTC off: BadMatch.
    target->size.width = 1000;
    EXPECT_EQ(x11::apply_screen_layout(display.get(), *current, *target),
              std::unexpected(x11::change_failed));
    EXPECT_EQ(screen->shown(), before);

    // The same change without the bad size goes through.
    target->size.width = 2560;
    EXPECT_TRUE(x11::apply_screen_layout(display.get(), *current, *target));
    EXPECT_EQ(screen->shown(), shown(2560, 2160, {320, 1080}, {0, 0}));
}

// Other threads of the process keep using X while arrangements are committed: their errors
// are theirs, and never fail a commit.
TEST_F(X11Arrangement, ErrorsOfOtherConnectionsDoNotFailACommit) {
    std::atomic<bool> done{false};
    std::atomic<int> errors{0};
    std::thread other([&] {
        DisplayConnection display(XOpenDisplay(server.name().c_str()));
        XErrorTrap trap(display.get());
        const Atom missing = XInternAtom(display.get(), "no such monitor", False);
        while (!done) {
            XRRDeleteMonitor(display.get(), DefaultRootWindow(display.get()), missing);
            if (trap.sync())
                ++errors;
        }
    });
    int failed = 0;
    for (int i = 0; i < 10; ++i) {
        if (!arrange(0, i % 2 == 0 ? 1.0 : -1.0))
            ++failed;
    }
    done = true;
    other.join();
    EXPECT_EQ(failed, 0);
    EXPECT_GT(errors.load(), 0);
    EXPECT_EQ(screen->shown(), shown(2560, 2160, {320, 0}, {0, 1080}));
}

// A wide output split in two: the screen's output shows 1920 x 1080 at the top left of a screen
// of at most 3840 x 2160; its left half is a client's monitor set on the output (the primary
// one, \\.\DISPLAY1 on the desktop), its right half a monitor without outputs on the output's
// CRTC (\\.\DISPLAY3); a client monitor of its own (\\.\DISPLAY2) lies right of the output.
class X11SplitOutputArrangement : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!server.ready())
            GTEST_SKIP() << "Xvfb is not available";
        client = std::make_unique<XClient>(server.name());
        screen = std::make_unique<RandrScreen>(server.name());
        ASSERT_TRUE(screen->show_output(1920, 1080, 0, 0));
        ASSERT_TRUE(client->set_monitor({"Left", 0, 0, 960, 1080, 254, 286, true, true}));
        ASSERT_TRUE(client->set_monitor({right_half, 960, 0, 960, 1080, 254, 286}));
        ASSERT_TRUE(client->set_monitor({other, 1920, 0, 1920, 1080, 508, 286}));
        ASSERT_EQ(rects(screen->shown()), (std::map<std::string, ShownRect>{
                                              {"Left", {0, 0, 960, 1080}},
                                              {right_half, {960, 0, 960, 1080}},
                                              {other, {1920, 0, 1920, 1080}},
                                          }));
        arrangement = std::make_unique<MonitorArrangement>(new_x11_display_configuration(),
                                                           new_x11_monitor_mover());
    }

    static std::map<std::string, ShownRect> rects(const ShownScreen& shown) {
        std::map<std::string, ShownRect> by_name;
        for (const ShownMonitor& monitor : shown.monitors)
            by_name[monitor.name] = monitor.rect;
        return by_name;
    }

    // The halves are half as wide as the other monitor, in the arrangement as on the desktop.
    std::expected<void, HostError> arrange(std::pair<double, double> right,
                                           std::pair<double, double> beside) {
        const ArrangementItem items[] = {{"physical:1", 0, 0, 0.5, 0.5625},
                                         {"physical:3", right.first, right.second, 0.5, 0.5625},
                                         {"physical:2", beside.first, beside.second, 1.0, 0.5625}};
        return arrangement->apply_arrangement(items, {});
    }

    static constexpr const char* right_half = "\\\\.\\DISPLAY3";
    static constexpr const char* other = "\\\\.\\DISPLAY2";
    XvfbServer server{3840, 2160};
    std::unique_ptr<XClient> client;
    std::unique_ptr<RandrScreen> screen;
    std::unique_ptr<MonitorArrangement> arrangement;
};

// The other monitor left of the split output: the output's CRTC moves right, both halves with
// it by the same offset, and what the screen shows of each half moves too.
TEST_F(X11SplitOutputArrangement, BothHalvesMoveWithTheirCrtc) {
    ASSERT_TRUE(arrange({0.5, 0}, {-1.0, 0}));
    const ShownScreen shown = screen->shown();
    EXPECT_EQ(rects(shown), (std::map<std::string, ShownRect>{
                                {"Left", {1920, 0, 960, 1080}},
                                {right_half, {2880, 0, 960, 1080}},
                                {other, {0, 0, 1920, 1080}},
                            }));
    EXPECT_EQ(shown.crtcs, (std::vector<ShownRect>{{1920, 0, 1920, 1080}}));
    EXPECT_EQ((std::pair{shown.width, shown.height}), (std::pair{3840, 1080}));
}

// One half below the other cannot be shown: the CRTC shows both side by side. The arrangement
// fails as a refused commit does, and nothing moves, neither the halves nor the other monitor.
TEST_F(X11SplitOutputArrangement, HalvesMovedApartAreRefusedAndNothingMoves) {
    const ShownScreen before = screen->shown();
    auto refused = arrange({0, -1.0}, {-1.0, 0});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, ErrorCode::internal);
    EXPECT_EQ(refused.error().message,
              "display configuration failed (ChangeDisplaySettingsEx = -1)");
    EXPECT_EQ(screen->shown(), before);
}

} // namespace
} // namespace nolt
