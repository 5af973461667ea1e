// Frame rate, bit rate and pixel-rate budget of a stream.

#include "host/streams/settings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace nolt {
namespace {

// The cases show the rule. No request takes the refresh rate, and any request is held between 1
// and the refresh rate: 0 and -5 give 1, 500 at 60 Hz gives 60, and a refresh of 0 still gives 1.
TEST(StreamSettings, FrameRateIsHeldWithinOneAndTheRefreshRate) {
    struct Case {
        std::optional<std::int64_t> requested;
        std::int64_t refresh;
        std::uint64_t fps;
    };
    const Case cases[] = {
        {std::nullopt, 60, 60}, {30, 60, 30},    {0, 60, 1}, {-5, 60, 1},
        {500, 60, 60},          {120, 120, 120}, {60, 1, 1}, {std::nullopt, 0, 1},
    };
    for (const auto& c : cases) {
        // value_or(-999) only labels a missing request in the failure message.
        EXPECT_EQ(settle_stream_fps(c.requested, c.refresh), c.fps)
            << "requested " << c.requested.value_or(-999) << " refresh " << c.refresh;
    }
}

// The expected values fit a default that grows with the area and with the square root of the frame
// rate. 1920x1080 at 60 fps is 20000 for h264, and 30 fps gives 20000 × √(30/60) ≈ 14142. 1 fps
// gives ≈ 2581, 640x360 gives a ninth (2222), and hevc takes 12000. A requested rate is held
// between 500 and 150000 instead.
TEST(StreamSettings, DefaultBitRateFollowsAreaFrameRateAndCodec) {
    struct Case {
        std::int64_t width, height;
        std::optional<std::int64_t> requested_fps;
        std::optional<std::int64_t> requested_kbps;
        Codec codec;
        std::uint64_t kbps;
    };
    const Case cases[] = {
        {1920, 1080, std::nullopt, std::nullopt, Codec::h264, 20000},
        {1920, 1080, std::nullopt, std::nullopt, Codec::hevc, 12000},
        {1920, 1080, 30, std::nullopt, Codec::h264, 14142},
        {1920, 1080, 0, std::nullopt, Codec::h264, 2581}, // maxFps 0 opens at 1 fps
        {1920, 1080, 500, std::nullopt, Codec::h264, 20000},
        {3840, 2160, std::nullopt, std::nullopt, Codec::h264, 80000}, // the default's cap
        {640, 360, std::nullopt, std::nullopt, Codec::h264, 2222},
        {640, 360, 1, std::nullopt, Codec::h264, 1500}, // the default's floor
        {1920, 1080, std::nullopt, 100, Codec::h264, 500},
        {1920, 1080, std::nullopt, 1000000, Codec::h264, 150000},
        {1920, 1080, std::nullopt, -1, Codec::hevc, 500},
        {1920, 1080, std::nullopt, 7000, Codec::hevc, 7000},
    };
    for (const auto& c : cases) {
        // Each request goes through settle_stream_fps at 60 Hz first, so requests of 0 and 500
        // arrive as 1 and 60.
        const std::uint64_t fps = settle_stream_fps(c.requested_fps, 60);
        EXPECT_EQ(settle_stream_bitrate(c.requested_kbps, c.width, c.height, fps, c.codec), c.kbps)
            << c.width << "x" << c.height << " fps " << fps << " codec " << codec_name(c.codec);
    }
}

// These are the same limits as at start: 1 to the refresh rate for frames, and 500 to 150000 kbps
// for bits, even for the smallest int64.
TEST(StreamSettings, ParameterChangesAreClamped) {
    EXPECT_EQ(clamp_stream_fps(120, 60), 60u);
    EXPECT_EQ(clamp_stream_fps(0, 60), 1u);
    EXPECT_EQ(clamp_stream_fps(24, 60), 24u);
    EXPECT_EQ(clamp_stream_bitrate(100), 500u);
    EXPECT_EQ(clamp_stream_bitrate(200000), 150000u);
    EXPECT_EQ(clamp_stream_bitrate(std::numeric_limits<std::int64_t>::min()), 500u);
}

// Only the size and scale are set; every other field keeps its default.
StreamHandle handle_of(std::uint64_t width, std::uint64_t height, double scale) {
    StreamHandle handle;
    handle.width = width;
    handle.height = height;
    handle.scale = scale;
    return handle;
}

TEST(StreamSettings, PixelRateCountsTheScaledEvenSizeAtTenPerSecond) {
    EXPECT_EQ(stream_pixel_rate(handle_of(1920, 1080, 1.0)), 20736000u);
    EXPECT_EQ(stream_pixel_rate(handle_of(1920, 1080, 0.5)), 960u * 540u * 10u);
    EXPECT_EQ(stream_pixel_rate(handle_of(1366, 768, 0.25)), 342u * 192u * 10u);
    EXPECT_EQ(stream_pixel_rate(handle_of(1920, 1080, 0.1)), 480u * 270u * 10u); // held at 0.25
    EXPECT_EQ(stream_pixel_rate(handle_of(1920, 1080, 3.0)), 20736000u);         // held at 1.0
    EXPECT_EQ(stream_pixel_rate(handle_of(2, 2, 0.25)), 40u);
    EXPECT_EQ(stream_pixel_rate(handle_of(1921, 1081, 1.0)), 1920u * 1080u * 10u);
    EXPECT_EQ(stream_pixel_rate(handle_of(1920, 1080, std::nan(""))), 480u * 270u * 10u);
    EXPECT_EQ(display_pixel_rate(1920, 1080), 20736000u);
}

// The budget is two 1920x1080 displays, 41472000. A new stream fits while the current sum plus its
// rate is at most the budget.
TEST(StreamSettings, BudgetAllowsASumEqualToIt) {
    const std::uint64_t one = display_pixel_rate(1920, 1080);
    const std::optional<std::int64_t> budget = 41472000;
    EXPECT_TRUE(fits_pixel_budget(0, one, budget));
    EXPECT_TRUE(fits_pixel_budget(one, one, budget)); // exactly the budget
    EXPECT_FALSE(fits_pixel_budget(2 * one, one, budget));
    EXPECT_FALSE(fits_pixel_budget(one, one + 1, budget));
    // No budget, or one not above 0, means no limit.
    EXPECT_TRUE(fits_pixel_budget(10 * one, one, std::nullopt));
    EXPECT_TRUE(fits_pixel_budget(10 * one, one, 0));
    EXPECT_TRUE(fits_pixel_budget(10 * one, one, -1));
}

} // namespace
} // namespace nolt
