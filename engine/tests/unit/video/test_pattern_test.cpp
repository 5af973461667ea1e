#include "platform/fake/virtual_clock.h"
#include "video/pixels/conversion.h"
#include "video/pixels/nv12_draw.h"
#include "video/pixels/test_pattern_source.h"
#include "video/unix_time.h"
#include "video_test_support.h"

#include <gtest/gtest.h>

namespace nolt {
namespace {

using namespace std::chrono_literals;
using test::blank_frame;

std::uint8_t luma_at(const VideoFrame& f, std::uint64_t x, std::uint64_t y) {
    return f.nv12[y * f.width + x];
}
std::pair<std::uint8_t, std::uint8_t> chroma_at(const VideoFrame& f, std::uint64_t x,
                                                std::uint64_t y) {
    const std::size_t at = f.width * f.height + (y / 2) * f.width + (x / 2) * 2;
    return {f.nv12[at], f.nv12[at + 1]};
}

TEST(Nv12Draw, RectanglesAreClippedAndColourEveryTouchedChromaBlock) {
    VideoFrame f = blank_frame(8, 6, 0);
    const YuvColour colour = yuv_colour(200, 60, 70);
    fill_rect(f, -3, 1, 5, 2, colour); // x -3..1, rows 1..2
    for (std::uint64_t y = 0; y < 6; ++y) {
        for (std::uint64_t x = 0; x < 8; ++x) {
            const bool inside = x < 2 && (y == 1 || y == 2);
            EXPECT_EQ(luma_at(f, x, y), inside ? 200 : 0) << x << "," << y;
        }
    }
    // An odd top row shares chroma row 0 with the row above; row 2 is in chroma row 1.
    EXPECT_EQ(chroma_at(f, 0, 0), (std::pair<std::uint8_t, std::uint8_t>{60, 70}));
    EXPECT_EQ(chroma_at(f, 0, 2), (std::pair<std::uint8_t, std::uint8_t>{60, 70}));
    EXPECT_EQ(chroma_at(f, 2, 0), (std::pair<std::uint8_t, std::uint8_t>{0, 0}));
    EXPECT_EQ(chroma_at(f, 0, 4), (std::pair<std::uint8_t, std::uint8_t>{0, 0}));

    VideoFrame g = blank_frame(8, 6, 0);
    fill_rect(g, 5, 3, 100, 100, colour); // reaches past the right and bottom edges
    EXPECT_EQ(luma_at(g, 7, 5), 200);
    EXPECT_EQ(luma_at(g, 4, 5), 0);
    EXPECT_EQ(chroma_at(g, 4, 2), (std::pair<std::uint8_t, std::uint8_t>{60, 70}));
    // Empty or fully outside rectangles draw nothing.
    VideoFrame h = blank_frame(8, 6, 0);
    fill_rect(h, 2, 2, 0, 3, colour);
    fill_rect(h, 8, 0, 4, 4, colour);
    fill_rect(h, -10, -10, 5, 5, colour);
    for (std::uint8_t byte : h.nv12)
        ASSERT_EQ(byte, 0);
}

TEST(Nv12Draw, TextTakesOneCellPerCharacter) {
    VideoFrame f = blank_frame(600, 60, 16);
    const YuvColour white = yuv_colour(235, 128, 128);
    draw_text(f, "#12 1920x1080", 10, 4, white); // 13 characters, 468 pixels
    std::uint64_t rightmost = 0;
    for (std::uint64_t y = 0; y < 60; ++y) {
        for (std::uint64_t x = 0; x < 600; ++x) {
            if (luma_at(f, x, y) == 235)
                rightmost = std::max(rightmost, x);
        }
    }
    // The last "0" has its rightmost dots in column 4 of cell 12: x 10 + 12 * 36 + 24 .. + 29.
    EXPECT_EQ(rightmost, 10u + 12 * 36 + 29);
    // "1" in cell 1: its top row 0x04 lights only column 2.
    EXPECT_EQ(luma_at(f, 10 + 36 + 12, 4), 235);
    EXPECT_EQ(luma_at(f, 10 + 36 + 6, 4), 16);
    // The blank (cell 3) stays empty; unknown characters take a cell too.
    for (std::uint64_t x = 10 + 3 * 36; x < 10 + 4 * 36; ++x)
        EXPECT_EQ(luma_at(f, x, 10), 16);
    VideoFrame g = blank_frame(200, 60, 16);
    draw_text(g,
              "\xC3\xA9"
              "1",
              0, 0, white); // "é1": the 1 is in the second cell
    EXPECT_EQ(luma_at(g, 36 + 12, 0), 235);
}

TEST(TestPattern, BackgroundHasItsBarsBordersAndLabel) {
    const VideoFrame f = draw_test_background(1920, 1080, 3);
    EXPECT_EQ(luma_at(f, 0, 500), 115);  // border
    EXPECT_EQ(luma_at(f, 5, 500), 33);   // field
    EXPECT_EQ(luma_at(f, 120, 500), 77); // grid line
    EXPECT_EQ(luma_at(f, 50, 50), 218);  // first bar, white
    EXPECT_EQ(chroma_at(f, 50 + 60 * 6, 50), (std::pair<std::uint8_t, std::uint8_t>{224, 119}));
    EXPECT_EQ(luma_at(f, 13, 13), 199); // corner square
    EXPECT_EQ(luma_at(f, 1920 - 14, 1080 - 14), 199);
    EXPECT_EQ(luma_at(f, 40, 1080 - 150), 222); // comb
    EXPECT_EQ(luma_at(f, 42, 1080 - 150), 33);
    // "#3 1920x1080": the "#" rows 0A lights column 1 at the cell's left + 6.
    EXPECT_EQ(luma_at(f, 520 + 6, 60), 222);
    EXPECT_EQ(luma_at(f, 520, 60), 33);
}

TEST(TestPattern, PicturesComeOnAFixedScheduleAndRestartAfterAStall) {
    fake::VirtualClock clock;
    TestPatternSource source(1, clock);
    const auto start = clock.now();
    ASSERT_TRUE(source.configure(64, 36, 60).has_value());
    auto first = source.next_frame(10ms);
    ASSERT_TRUE(first.has_value() && first->has_value()) << "the first picture comes at once";
    EXPECT_EQ((*first)->frame->width, 64u);
    EXPECT_EQ((*first)->capture_us, now_unix_micros(clock));

    // Next due 16.666 ms later: a 10 ms wait gives nothing, the second one waits to it.
    std::thread waiter;
    std::optional<std::expected<std::optional<CapturedFrame>, std::string>> result;
    auto wait_in_background = [&](std::chrono::nanoseconds timeout) {
        result.reset();
        waiter = std::thread([&, timeout] { result = source.next_frame(timeout); });
        ASSERT_TRUE(clock.await_waiters(1));
    };
    wait_in_background(10ms);
    clock.advance(10ms);
    waiter.join();
    ASSERT_TRUE(result->has_value());
    EXPECT_FALSE(result->value().has_value());
    EXPECT_EQ(clock.now() - start, 10ms);

    wait_in_background(10ms);
    clock.advance(6666us);
    waiter.join();
    ASSERT_TRUE(result->value().has_value());
    EXPECT_EQ(clock.now() - start, 16666us);

    // A 100 ms stall: the next picture comes at once, then the schedule restarts from then.
    clock.advance(100ms);
    ASSERT_TRUE(source.next_frame(10ms)->has_value());
    const auto restarted = clock.now();
    wait_in_background(20ms);
    clock.advance(16666us);
    waiter.join();
    ASSERT_TRUE(result->value().has_value());
    EXPECT_EQ(clock.now() - restarted, 16666us);
    EXPECT_EQ(source.counter(), 4u);
}

TEST(TestPattern, BlockMovesEightPixelsPerPictureAndWraps) {
    const VideoFrame background = draw_test_background(1920, 1080, 1);
    const auto block_left = [&](std::uint64_t counter) {
        VideoFrame f{ByteBuffer::copy_of(background.nv12), 1920, 1080};
        draw_test_overlay(f, counter, 0);
        for (std::uint64_t x = 0; x < 1920; ++x) {
            if (luma_at(f, x, 540 - 60) == 166)
                return x;
        }
        return std::uint64_t{9999};
    };
    EXPECT_EQ(block_left(0), 0u);
    EXPECT_EQ(block_left(1), 8u);
    EXPECT_EQ(block_left(234), 1872u);
    EXPECT_EQ(block_left(235), 0u);
    // A tiny picture: the block and the text are clipped, nothing breaks.
    VideoFrame tiny{ByteBuffer::copy_of(draw_test_background(2, 2, 1).nv12), 2, 2};
    draw_test_overlay(tiny, 5, 1'700'000'000'000'000);
}

TEST(TestPattern, ClockLineShowsCounterAndTimeOfDay) {
    const VideoFrame background = draw_test_background(640, 360, 1);
    VideoFrame drawn{ByteBuffer::copy_of(background.nv12), 640, 360};
    // 1970-01-02 13:04:05.678 UTC.
    const std::uint64_t v = ((24 + 13) * 3600 + 4 * 60 + 5) * 1'000'000ULL + 678'000;
    draw_test_overlay(drawn, 7, v);
    VideoFrame expected{ByteBuffer::copy_of(background.nv12), 640, 360};
    fill_rect(expected, 56, 180 - 90, 40, 60, yuv_colour(166, 166, 59));
    draw_text(expected, "7 13:04:05.678", 40, 180, yuv_colour(235, 128, 128));
    EXPECT_EQ(drawn.nv12.to_vector(), expected.nv12.to_vector());
}

TEST(TestPattern, RaisedWakeEndsTheWaitWithoutAPictureAndKeepsTheSchedule) {
    fake::VirtualClock clock;
    TestPatternSource source(1, clock);
    ASSERT_TRUE(source.configure(64, 36, 60).has_value());
    const auto start = clock.now();
    ASSERT_TRUE(source.next_frame(10ms)->has_value());

    WakeSignal wake;
    wake.raise();
    EXPECT_FALSE(source.next_frame(1s, wake)->has_value()) << "raised before: no wait at all";
    EXPECT_EQ(clock.now(), start);

    // Raised by another thread while the source waits for the next due time.
    std::optional<std::expected<std::optional<CapturedFrame>, std::string>> result;
    auto wait_in_background = [&] {
        result.reset();
        return std::thread([&] { result = source.next_frame(1s, wake); });
    };
    wake.clear();
    std::thread waiter = wait_in_background();
    ASSERT_TRUE(clock.await_waiters(1));
    wake.raise();
    waiter.join();
    EXPECT_FALSE(result->value().has_value());
    EXPECT_EQ(clock.now(), start);

    // The schedule is untouched: the second picture is still due 16.666 ms after the first.
    wake.clear();
    waiter = wait_in_background();
    ASSERT_TRUE(clock.await_waiters(1));
    clock.advance(16666us);
    waiter.join();
    EXPECT_TRUE(result->value().has_value());
    EXPECT_EQ(clock.now() - start, 16666us);
    EXPECT_EQ(source.counter(), 2u);
}

TEST(TestPattern, SizeChangeRedrawsTheBackgroundAndFpsZeroCountsAsOne) {
    fake::VirtualClock clock;
    TestPatternSource source(9, clock);
    ASSERT_TRUE(source.configure(64, 36, 0).has_value());
    auto a = source.next_frame(10ms);
    ASSERT_TRUE(a->has_value());
    ASSERT_TRUE(source.configure(32, 18, 0).has_value());
    clock.advance(1s);
    auto b = source.next_frame(10ms);
    ASSERT_TRUE(b->has_value());
    EXPECT_EQ((*b)->frame->width, 32u);
    EXPECT_EQ((*b)->frame->nv12.size(), nv12_byte_size(32, 18));
    // One picture per second: half a second later nothing is due.
    clock.advance(500ms);
    std::thread waiter([&] { EXPECT_FALSE(source.next_frame(10ms)->has_value()); });
    ASSERT_TRUE(clock.await_waiters(1));
    clock.advance(10ms);
    waiter.join();
}

// Pictures the stream has let go of are drawn over again: each must still equal the background
// with its own overlay, whatever the earlier one had, and a picture still held must not change.
TEST(TestPattern, ReusedPicturesEqualFreshOnesAndHeldOnesStayUnchanged) {
    for (auto [width, height] :
         {std::pair<std::uint64_t, std::uint64_t>{1280, 720}, {64, 36}, {2, 2}}) {
        fake::VirtualClock clock;
        TestPatternSource source(3, clock);
        ASSERT_TRUE(source.configure(width, height, 60).has_value());
        const VideoFrame background = draw_test_background(width, height, 3);
        auto expected = [&](std::uint64_t counter, std::uint64_t unix_us) {
            VideoFrame f{ByteBuffer::copy_of(background.nv12), width, height};
            draw_test_overlay(f, counter, unix_us);
            return f.nv12.to_vector();
        };
        SharedFrame held;
        std::vector<std::uint8_t> held_bytes;
        for (std::uint64_t counter = 0; counter < 40; ++counter) {
            // Minutes apart, so the clock line changes in every digit.
            clock.advance(std::chrono::minutes(7) + 1234us);
            auto next = source.next_frame(10ms);
            ASSERT_TRUE(next.has_value() && next->has_value());
            const CapturedFrame& captured = **next;
            ASSERT_EQ(captured.frame->nv12.to_vector(), expected(counter, captured.capture_us))
                << width << "x" << height << " picture " << counter;
            if (counter == 5) {
                held = captured.frame;
                held_bytes = held->nv12.to_vector();
            }
        }
        EXPECT_EQ(held->nv12.to_vector(), held_bytes);
    }
}

} // namespace
} // namespace nolt
