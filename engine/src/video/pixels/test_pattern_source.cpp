#include "video/pixels/test_pattern_source.h"

#include "video/pixels/conversion.h"
#include "video/unix_time.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace nolt {

namespace {

constexpr YuvColour black = yuv_colour(16, 128, 128);
constexpr YuvColour field = yuv_colour(33, 132, 127);
constexpr YuvColour grid = yuv_colour(77, 136, 124);
constexpr YuvColour border = yuv_colour(115, 110, 206);
constexpr YuvColour wedge = yuv_colour(222, 128, 128);
constexpr YuvColour corner = yuv_colour(199, 52, 151);
constexpr YuvColour block = yuv_colour(166, 166, 59);
constexpr YuvColour clock_text = yuv_colour(235, 128, 128);

constexpr YuvColour from_rgb(int r, int g, int b) {
    return yuv_colour(static_cast<std::uint8_t>(rgb_to_y(r, g, b)),
                      static_cast<std::uint8_t>(rgb_to_u(r, g, b)),
                      static_cast<std::uint8_t>(rgb_to_v(r, g, b)));
}

// White, yellow, cyan, green, magenta, red, blue.
constexpr std::array<YuvColour, 7> bars{
    from_rgb(235, 235, 235), from_rgb(235, 235, 16), from_rgb(16, 235, 235), from_rgb(16, 235, 16),
    from_rgb(235, 16, 235),  from_rgb(235, 16, 16),  from_rgb(16, 16, 235),
};
static_assert(bars[0] == yuv_colour(218, 128, 128) && bars[6] == yuv_colour(43, 224, 119));

void fill_black(VideoFrame& picture) {
    const std::size_t luma = picture.width * picture.height;
    std::memset(picture.nv12.data(), 16, luma);
    std::memset(picture.nv12.data() + luma, 128, picture.nv12.size() - luma);
}

} // namespace

VideoFrame draw_test_background(std::uint64_t width, std::uint64_t height, std::uint32_t label) {
    VideoFrame picture{ByteBuffer(nv12_byte_size(width, height)), width, height};
    fill_black(picture);
    const auto w = static_cast<std::int64_t>(width);
    const auto h = static_cast<std::int64_t>(height);
    fill_rect(picture, 0, 0, w, h, field);
    for (std::int64_t x = 0; x < w; x += 120)
        fill_rect(picture, x, 0, 2, h, grid);
    for (std::int64_t y = 0; y < h; y += 120)
        fill_rect(picture, 0, y, w, 2, grid);
    fill_rect(picture, 0, 0, w, 2, border);
    fill_rect(picture, 0, h - 2, w, 2, border);
    fill_rect(picture, 0, 0, 2, h, border);
    fill_rect(picture, w - 2, 0, 2, h, border);
    for (std::int64_t n = 0; n < 7; ++n)
        fill_rect(picture, 40 + 60 * n, 40, 60, 80, bars[n]);
    for (std::int64_t t = 0; t <= 116; t += 4) {
        fill_rect(picture, 40 + t, h - 200, 2, 100, wedge);
        fill_rect(picture, 200, h - 200 + (t * 100) / 120, 120, 2, wedge);
    }
    draw_text(picture, fmt::format("#{} {}x{}", label, width, height), 520, 60, wedge);
    for (auto [x, y] : std::array<std::pair<std::int64_t, std::int64_t>, 4>{
             {{12, 12}, {w - 36, 12}, {12, h - 36}, {w - 36, h - 36}}}) {
        fill_rect(picture, x, y, 24, 24, corner);
    }
    return picture;
}

void draw_test_overlay(VideoFrame& picture, std::uint64_t counter, std::uint64_t unix_us) {
    const auto w = static_cast<std::int64_t>(picture.width);
    const auto h = static_cast<std::int64_t>(picture.height);
    const std::uint64_t span = w - 40 < 2 ? 1 : static_cast<std::uint64_t>(w - 40);
    const auto x = static_cast<std::int64_t>((8 * counter) % span);
    fill_rect(picture, x, h / 2 - 90, 40, 60, block);
    const std::string line =
        fmt::format("{} {:02}:{:02}:{:02}.{:03}", counter, unix_us / 3'600'000'000 % 24,
                    unix_us / 60'000'000 % 60, unix_us / 1'000'000 % 60, unix_us / 1000 % 1000);
    draw_text(picture, line, 40, h / 2, clock_text);
}

TestPatternSource::TestPatternSource(std::uint32_t label, Clock& clock)
    : next_due_(clock.now()), label_(label), clock_(clock) {}

std::expected<void, HostError>
TestPatternSource::configure(std::uint64_t width, std::uint64_t height, std::uint64_t max_fps) {
    if (width != width_ || height != height_)
        background_.reset();
    width_ = width;
    height_ = height;
    max_fps_ = std::max<std::uint64_t>(max_fps, 1);
    return {};
}

bool TestPatternSource::wait_until_due(std::chrono::nanoseconds timeout) {
    const auto now = clock_.now();
    if (next_due_ > now && next_due_ - now > timeout) {
        clock_.sleep_for(timeout);
        return false;
    }
    if (next_due_ > now)
        clock_.sleep_until(next_due_);

    // A fixed schedule; a caller more than two intervals behind restarts it rather than
    // receiving a burst of pictures.
    const std::chrono::microseconds interval(1'000'000 / max_fps_);
    if (now > next_due_ + 2 * interval) {
        next_due_ = clock_.now() + interval;
    } else {
        next_due_ += interval;
    }
    return true;
}

const VideoFrame& TestPatternSource::background() {
    if (!background_)
        background_ = draw_test_background(width_, height_, label_);
    return *background_;
}

std::expected<std::optional<CapturedFrame>, std::string>
TestPatternSource::next_frame(std::chrono::nanoseconds timeout) {
    if (!wait_until_due(timeout))
        return std::nullopt;

    const VideoFrame& still = background();
    auto picture = std::make_shared<VideoFrame>(
        VideoFrame{pool_.acquire(still.nv12.size()), still.width, still.height});
    std::memcpy(picture->nv12.data(), still.nv12.data(), still.nv12.size());
    const std::uint64_t unix_us = now_unix_micros(clock_);
    draw_test_overlay(*picture, counter_, unix_us);
    ++counter_;
    return CapturedFrame{std::move(picture), unix_us};
}

SourceFactory make_test_source(std::uint32_t label, Clock& clock) {
    return [label, &clock]() -> std::expected<std::unique_ptr<FrameSource>, HostError> {
        return std::make_unique<TestPatternSource>(label, clock);
    };
}

} // namespace nolt
