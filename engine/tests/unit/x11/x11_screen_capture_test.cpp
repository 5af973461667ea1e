#include "display/capture/capture_source.h"
#include "display/capture/monitor_resolvers.h"
#include "platform/linux/x11/capture/x11_screen_capture.h"
#include "platform/linux/x11/x11_display_configuration.h"
#include "video/pixels/conversion.h"
#include "xvfb_fixture.h"

#include <gtest/gtest.h>

#include <thread>

namespace nolt {
namespace {

using namespace std::chrono_literals;
using test::TestCursor;
using test::XClient;
using test::XvfbServer;

// B, G, R, X pixels that differ in every channel and from row to row.
std::vector<std::uint8_t> known_picture(int width, int height, int seed) {
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            auto* p = &pixels[(static_cast<std::size_t>(y) * width + x) * 4];
            p[0] = static_cast<std::uint8_t>(x * 3 + seed * 40);
            p[1] = static_cast<std::uint8_t>(y * 5 + x / 7 + seed);
            p[2] = static_cast<std::uint8_t>((x ^ y) * 7 + seed * 13);
            p[3] = 255;
        }
    }
    return pixels;
}

std::vector<std::uint8_t> reference_nv12(const std::vector<std::uint8_t>& bgrx, int width,
                                         int height, std::uint64_t out_width,
                                         std::uint64_t out_height) {
    VideoFrame target;
    target.width = out_width;
    target.height = out_height;
    target.nv12 = ByteBuffer(nv12_byte_size(out_width, out_height));
    bgra_to_nv12_reference(BgraImage{bgrx, static_cast<std::uint64_t>(width),
                                     static_cast<std::uint64_t>(height),
                                     static_cast<std::uint64_t>(width) * 4},
                           target);
    return {target.nv12.begin(), target.nv12.end()};
}

// An 8 x 8 pointer with its hot spot at (2, 3): a red arrow-ish shape with a white rim and
// transparent corners, so a wrong hot spot, a swapped colour or a drawn transparent pixel shows.
TestCursor test_cursor() {
    TestCursor cursor{8, 8, 2, 3, {}, {}, 0xFF0000, 0xFFFFFF};
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            cursor.mask.push_back(x <= y + 1);
            cursor.source.push_back(x < y);
        }
    }
    return cursor;
}

// The picture with the pointer's hot spot at (x, y) of it, as the screen would show it.
std::vector<std::uint8_t> with_pointer(std::vector<std::uint8_t> bgrx, int width, int height,
                                       const TestCursor& cursor, int x, int y) {
    for (int cy = 0; cy < cursor.height; ++cy) {
        for (int cx = 0; cx < cursor.width; ++cx) {
            const int px = x - cursor.hot_x + cx;
            const int py = y - cursor.hot_y + cy;
            const auto i = static_cast<std::size_t>(cy * cursor.width + cx);
            if (px < 0 || py < 0 || px >= width || py >= height || !cursor.mask[i])
                continue;
            const std::uint32_t rgb = cursor.source[i] ? cursor.foreground : cursor.background;
            auto* p = &bgrx[(static_cast<std::size_t>(py) * width + px) * 4];
            p[0] = static_cast<std::uint8_t>(rgb);
            p[1] = static_cast<std::uint8_t>(rgb >> 8);
            p[2] = static_cast<std::uint8_t>(rgb >> 16);
        }
    }
    return bgrx;
}

class X11Capture : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!server.ready())
            GTEST_SKIP() << "Xvfb is not available";
        client = std::make_unique<XClient>(server.name());
        // Left: the screen's output; the main monitor: 320 x 180 at (320, 0).
        ASSERT_TRUE(client->set_monitor({"Left", 0, 0, 320, 480, 0, 0, false, true}));
        ASSERT_TRUE(client->set_monitor({"\\\\.\\DISPLAY2", 320, 0, 320, 180, 0, 0, true}));
        client->move_pointer(10, 400); // out of the captured pictures
        configuration = new_x11_display_configuration();
    }

    std::unique_ptr<CaptureSource> open_source() {
        auto source = new_capture_source(primary_monitor_resolver(configuration),
                                         system_capture_device_factory(), system_clock());
        EXPECT_TRUE(source);
        return source ? std::move(*source) : nullptr;
    }

    // A source of the monitor named \\.\DISPLAY2, as a virtual display's; `pending` says
    // whether it is only away for a moment.
    std::unique_ptr<CaptureSource> open_named_source(const bool& pending) {
        auto source = new_capture_source(
            display_monitor_resolver(
                "vd-1",
                [] {
                    return std::vector<VirtualDisplayTarget>{{"vd-1", "\\\\.\\DISPLAY2"}};
                },
                configuration),
            system_capture_device_factory(), system_clock(), [&pending] { return pending; });
        EXPECT_TRUE(source);
        return source ? std::move(*source) : nullptr;
    }

    // Draws `picture` at (x, y) until the source delivers `expected` (bounded); whether it did.
    bool draw_until_seen(CaptureSource& source, int x, int y, int width, int height,
                         const std::vector<std::uint8_t>& picture,
                         const std::vector<std::uint8_t>& expected) {
        for (int i = 0; i < 40; ++i) {
            client->draw(x, y, width, height, picture);
            auto next = source.next_frame(100ms);
            EXPECT_TRUE(next) << next.error();
            if (!next)
                return false;
            if (*next && bytes_of(**next) == expected)
                return true;
        }
        return false;
    }

    // Polls for a while; whether any picture came.
    static bool any_picture(CaptureSource& source, int polls = 5) {
        bool seen = false;
        for (int i = 0; i < polls; ++i) {
            auto next = source.next_frame(50ms);
            EXPECT_TRUE(next) << next.error();
            seen = seen || (next && *next);
        }
        return seen;
    }

    // Waits (bounded) for the next picture.
    static std::optional<CapturedFrame> next_picture(CaptureSource& source) {
        for (int i = 0; i < 50; ++i) {
            auto next = source.next_frame(100ms);
            EXPECT_TRUE(next) << next.error();
            if (!next || *next)
                return next ? *next : std::nullopt;
        }
        return std::nullopt;
    }

    static std::vector<std::uint8_t> bytes_of(const CapturedFrame& frame) {
        return {frame.frame->nv12.begin(), frame.frame->nv12.end()};
    }

    XvfbServer server{640, 480};
    std::unique_ptr<XClient> client;
    std::shared_ptr<DisplayConfiguration> configuration;
};

TEST_F(X11Capture, ProbeSaysCaptureWorks) {
    EXPECT_TRUE(new_x11_capture_probe()->capture_supported());
}

TEST_F(X11Capture, MirrorDeliversTheMainMonitorOnlyWhenItChanges) {
    auto first = known_picture(320, 180, 1);
    client->draw(320, 0, 320, 180, first);
    auto source = open_source();
    ASSERT_TRUE(source);
    ASSERT_TRUE(source->configure(320, 180, 60));

    auto picture = next_picture(*source);
    ASSERT_TRUE(picture);
    EXPECT_EQ(bytes_of(*picture), reference_nv12(first, 320, 180, 320, 180));

    // Nothing changed on the main monitor: no picture, even when the other monitor changes.
    client->draw(0, 0, 320, 180, known_picture(320, 180, 7));
    for (int i = 0; i < 3; ++i) {
        auto nothing = source->next_frame(50ms);
        ASSERT_TRUE(nothing);
        EXPECT_FALSE(*nothing);
    }

    auto second = known_picture(320, 180, 2);
    client->draw(320, 0, 320, 180, second);
    picture = next_picture(*source);
    ASSERT_TRUE(picture);
    EXPECT_EQ(bytes_of(*picture), reference_nv12(second, 320, 180, 320, 180));

    // A new stream size scales the last content without a new capture.
    ASSERT_TRUE(source->configure(160, 90, 60));
    picture = next_picture(*source);
    ASSERT_TRUE(picture);
    EXPECT_EQ(bytes_of(*picture), reference_nv12(second, 320, 180, 160, 90));
}

TEST_F(X11Capture, MirrorFollowsTheMainMonitor) {
    client->move_pointer(500, 400); // on neither monitor
    auto source = open_source();
    ASSERT_TRUE(source);
    ASSERT_TRUE(source->configure(320, 180, 60));
    ASSERT_TRUE(next_picture(*source));

    // The left monitor becomes the main one; within about a second the capture moves there.
    // (RandR keeps a monitor's primary flag when it is set again, so it is removed first.)
    client->delete_monitor("\\\\.\\DISPLAY2");
    ASSERT_TRUE(client->set_monitor({"Left", 0, 0, 320, 480, 0, 0, true, true}));
    ASSERT_TRUE(client->set_monitor({"\\\\.\\DISPLAY2", 320, 0, 320, 180, 0, 0, false}));
    auto left = known_picture(320, 480, 3);
    bool seen = false;
    for (int i = 0; i < 40 && !seen; ++i) {
        client->draw(0, 0, 320, 480, left);
        auto next = source->next_frame(100ms);
        ASSERT_TRUE(next) << next.error();
        seen = *next && bytes_of(**next) == reference_nv12(left, 320, 480, 320, 180);
    }
    EXPECT_TRUE(seen);
}

TEST_F(X11Capture, MonitorModeChangeIsFollowed) {
    auto source = open_source();
    ASSERT_TRUE(source);
    ASSERT_TRUE(source->configure(320, 180, 60));
    ASSERT_TRUE(next_picture(*source));

    // The main monitor grows to 320 x 240: the whole new content, scaled to the stream size.
    // (The server keeps a monitor's geometry when it is set again, so it is removed first.)
    client->delete_monitor("\\\\.\\DISPLAY2");
    ASSERT_TRUE(client->set_monitor({"\\\\.\\DISPLAY2", 320, 0, 320, 240, 0, 0, true}));
    auto larger = known_picture(320, 240, 4);
    const auto expected = reference_nv12(larger, 320, 240, 320, 180);
    bool seen = false;
    for (int i = 0; i < 20 && !seen; ++i) {
        client->draw(320, 0, 320, 240, larger);
        auto next = source->next_frame(100ms);
        ASSERT_TRUE(next) << next.error();
        seen = *next && bytes_of(**next) == expected;
    }
    EXPECT_TRUE(seen);
}

TEST_F(X11Capture, MonitorMovedIsFollowed) {
    auto source = open_source();
    ASSERT_TRUE(source);
    ASSERT_TRUE(source->configure(320, 180, 60));
    ASSERT_TRUE(next_picture(*source));

    // Drawn where the monitor is about to go: no picture yet (not on the monitor).
    auto below = known_picture(320, 180, 5);
    client->draw(320, 240, 320, 180, below);
    EXPECT_FALSE(any_picture(*source));

    // Moved there (a monitor of its own is moved by setting it anew): with nothing drawn,
    // what it shows now comes, and what is drawn there afterwards comes too.
    client->delete_monitor("\\\\.\\DISPLAY2");
    ASSERT_TRUE(client->set_monitor({"\\\\.\\DISPLAY2", 320, 240, 320, 180, 0, 0, true}));
    auto picture = next_picture(*source);
    ASSERT_TRUE(picture);
    EXPECT_EQ(bytes_of(*picture), reference_nv12(below, 320, 180, 320, 180));

    auto drawn = known_picture(320, 180, 6);
    EXPECT_TRUE(draw_until_seen(*source, 320, 240, 320, 180, drawn,
                                reference_nv12(drawn, 320, 180, 320, 180)));
}

TEST_F(X11Capture, MonitorAwayForAMomentKeepsTheStream) {
    bool pending = false;
    auto source = open_named_source(pending);
    ASSERT_TRUE(source);
    ASSERT_TRUE(source->configure(320, 180, 60));
    ASSERT_TRUE(next_picture(*source));

    // Away while its display is made anew, with drawing going on: no picture and no error,
    // also at the periodic check (a second and more).
    pending = true;
    client->delete_monitor("\\\\.\\DISPLAY2");
    for (int i = 0; i < 16; ++i) {
        client->draw(320, 0, 320, 240, known_picture(320, 240, i));
        auto next = source->next_frame(100ms);
        ASSERT_TRUE(next) << next.error();
        EXPECT_FALSE(*next);
    }

    // Back, larger and elsewhere: pictures of it at the new size.
    ASSERT_TRUE(client->set_monitor({"\\\\.\\DISPLAY2", 320, 240, 320, 240, 0, 0, true}));
    pending = false;
    ASSERT_TRUE(source->configure(320, 240, 60));
    auto larger = known_picture(320, 240, 9);
    EXPECT_TRUE(draw_until_seen(*source, 320, 240, 320, 240, larger,
                                reference_nv12(larger, 320, 240, 320, 240)));

    // Gone for good: the periodic check ends the stream.
    client->delete_monitor("\\\\.\\DISPLAY2");
    std::string ended;
    for (int i = 0; i < 40 && ended.empty(); ++i) {
        auto next = source->next_frame(100ms);
        if (!next)
            ended = next.error();
    }
    EXPECT_EQ(ended, "the display is not available for capture");
}

TEST_F(X11Capture, PicturesShowThePointerOverTheMonitor) {
    const TestCursor cursor = test_cursor();
    client->set_root_cursor(cursor);
    auto picture = known_picture(320, 180, 3);
    client->draw(320, 0, 320, 180, picture);
    client->move_pointer(320 + 100, 50);
    auto source = open_source();
    ASSERT_TRUE(source);
    ASSERT_TRUE(source->configure(320, 180, 60));
    auto first = next_picture(*source);
    ASSERT_TRUE(first);
    EXPECT_EQ(bytes_of(*first),
              reference_nv12(with_pointer(picture, 320, 180, cursor, 100, 50), 320, 180, 320, 180));

    // Moving the pointer alone makes a picture, with the pointer in its new place; at the
    // monitor's edge only the part on the monitor is drawn.
    for (auto [x, y] : {std::pair{200, 120}, std::pair{1, 178}, std::pair{318, 2}}) {
        client->move_pointer(320 + x, y);
        auto moved = next_picture(*source);
        ASSERT_TRUE(moved);
        EXPECT_EQ(bytes_of(*moved),
                  reference_nv12(with_pointer(picture, 320, 180, cursor, x, y), 320, 180, 320, 180))
            << x << "," << y;
    }

    // A program's warp sends no motion notice; it shows all the same, within a second or so.
    client->warp_pointer(320 + 150, 90);
    auto warped = next_picture(*source);
    ASSERT_TRUE(warped);
    EXPECT_EQ(bytes_of(*warped),
              reference_nv12(with_pointer(picture, 320, 180, cursor, 150, 90), 320, 180, 320, 180));

    // On the other monitor: a last picture without the pointer, then none while it moves there.
    client->move_pointer(100, 400);
    auto left = next_picture(*source);
    ASSERT_TRUE(left);
    EXPECT_EQ(bytes_of(*left), reference_nv12(picture, 320, 180, 320, 180));
    client->move_pointer(120, 410);
    EXPECT_FALSE(any_picture(*source));
}

// During a drag (a button held over a window that takes presses) or while another client holds
// a grab (an open menu), the server still reports the pointer's moves: the picture made for a
// drawing just after a move shows the pointer at its new place, not where it was before.
TEST_F(X11Capture, PointerMovedDuringAGrabShowsInThePictureOfTheNextDrawing) {
    enum class Grab { none, active, held_button };
    const TestCursor cursor = test_cursor();
    client->set_root_cursor(cursor);
    for (Grab grab : {Grab::none, Grab::active, Grab::held_button}) {
        SCOPED_TRACE(static_cast<int>(grab));
        auto picture = known_picture(320, 180, 3);
        client->draw(320, 0, 320, 180, picture);
        client->move_pointer(320 + 100, 50);
        auto source = open_source();
        ASSERT_TRUE(source);
        ASSERT_TRUE(source->configure(320, 180, 60));
        ASSERT_TRUE(next_picture(*source));

        XClient holder(server.name());
        if (grab == Grab::active) {
            ASSERT_TRUE(holder.grab_pointer());
        }
        if (grab == Grab::held_button)
            holder.hold_button_over_window(320, 0, 320, 180);
        // Settle the grab's own notices before the move that is looked for.
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(source->next_frame(20ms));

        client->move_pointer(320 + 200, 120);
        auto drawn = known_picture(320, 180, 4);
        client->draw(320, 0, 320, 180, drawn);
        const auto moved =
            reference_nv12(with_pointer(drawn, 320, 180, cursor, 200, 120), 320, 180, 320, 180);
        const auto stale =
            reference_nv12(with_pointer(drawn, 320, 180, cursor, 100, 50), 320, 180, 320, 180);
        // A picture of the pointer's move alone may come first; the drawing's comes next.
        std::vector<std::uint8_t> shown;
        for (int i = 0; i < 50 && shown != moved && shown != stale; ++i) {
            auto next = source->next_frame(100ms);
            ASSERT_TRUE(next) << next.error();
            if (*next)
                shown = bytes_of(**next);
        }
        EXPECT_TRUE(shown == moved)
            << (shown == stale ? "the pointer shows where it was" : "the drawing never showed");
        if (grab == Grab::held_button)
            holder.release_button();
        client->move_pointer(10, 400);
    }
}

TEST_F(X11Capture, MonitorGoneEndsTheStream) {
    auto source = new_capture_source(
        display_monitor_resolver(
            "vd-1",
            [] {
                return std::vector<VirtualDisplayTarget>{{"vd-1", "\\\\.\\DISPLAY9"}};
            },
            configuration),
        system_capture_device_factory(), system_clock());
    ASSERT_TRUE(source);
    auto error = (*source)->configure(320, 180, 60).error();
    EXPECT_EQ(error.code, ErrorCode::not_found);
    EXPECT_EQ(error.message, "the display is not available for capture");
}

} // namespace
} // namespace nolt
