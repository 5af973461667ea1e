/*
 * Produces a synthetic picture stream: a still background drawn once per size, with a moving block
 * and a counter-and-clock line drawn over it for each frame. next_frame paces calls to max_fps and
 * takes a picture from a recycle list shared with the frames' deleters, or copies the background.
 * It copies back only the band of rows the overlay touches, draws the new overlay, and hands the
 * picture out as a shared frame that rejoins the list when it is released.
 */
#include "video/pixels/test_pattern_source.h"

#include "video/pixels/conversion.h"
#include "video/unix_time.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <vector>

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

// Uses the same rgb_to_y/u/v as the row kernels, so the bars carry the values a conversion of
// those RGB pixels would give.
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

// Where the overlay goes, relative to the middle row: the block above, the clock line below.
constexpr std::int64_t block_above_middle = 90;
constexpr std::int64_t block_height = 60;
constexpr std::int64_t clock_height = 7 * font_dot;

void fill_black(VideoFrame& picture) {
    const std::size_t luma = picture.width * picture.height;
    // Y 16 with U and V at 128 is what rgb_to_y/u/v give for RGB 0, 0, 0: (0 + 128) >> 8 = 0, plus
    // each offset.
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
    // Thirty 2-pixel vertical lines, 4 apart, and horizontal lines at the same steps scaled by 100
    // / 120, from row h - 200 down to h - 104 (t = 116 gives 96).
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
    // The block moves 8 pixels per frame and wraps within w - 40 columns: with w = 1280, counter
    // 155 gives 1240 % 1240 = 0. Pictures narrower than 42 use a span of 1, so the block stays at
    // x = 0.
    const std::uint64_t span = w - 40 < 2 ? 1 : static_cast<std::uint64_t>(w - 40);
    const auto x = static_cast<std::int64_t>((8 * counter) % span);
    fill_rect(picture, x, h / 2 - block_above_middle, 40, block_height, block);
    const std::string line =
        fmt::format("{} {:02}:{:02}:{:02}.{:03}", counter, unix_us / 3'600'000'000 % 24,
                    unix_us / 60'000'000 % 60, unix_us / 1'000'000 % 60, unix_us / 1000 % 1000);
    draw_text(picture, line, 40, h / 2, clock_text);
}

// Shared by the source and by every outstanding frame's deleter, which runs wherever the last
// holder lets go, so free is only touched under mutex.
struct RecycledPictures {
    static constexpr std::size_t max_kept = 4;
    std::mutex mutex;
    std::vector<std::unique_ptr<VideoFrame>> free;
};

namespace {

// The rows that draw_test_overlay may touch: [first, last), both even so that the band's
// chroma rows are whole.
struct RowBand {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
};

RowBand test_overlay_rows(std::uint64_t height) {
    const auto h = static_cast<std::int64_t>(height);
    const std::int64_t first = std::clamp<std::int64_t>(h / 2 - block_above_middle, 0, h);
    const std::int64_t last = std::clamp<std::int64_t>(h / 2 + clock_height, 0, h);
    // first is rounded down to even and last up to even, so whole chroma rows come along: h = 720
    // gives [270, 402). last is capped at height and can then be odd: h = 5 gives [0, 5).
    return {static_cast<std::uint64_t>(first & ~std::int64_t{1}),
            std::min(static_cast<std::uint64_t>((last + 1) & ~std::int64_t{1}), height)};
}

// Copies the overlay's rows of the background over a picture drawn earlier, so it holds the
// background alone again without rewriting the whole picture.
void restore_overlay_rows(VideoFrame& picture, const VideoFrame& background) {
    const RowBand band = test_overlay_rows(picture.height);
    const std::size_t width = picture.width;
    const std::size_t luma = width * picture.height;
    std::memcpy(picture.nv12.data() + band.first * width,
                background.nv12.data() + band.first * width, (band.last - band.first) * width);
    // Chroma rows first / 2 up to (last + 1) / 2 cover every chroma row the overlay's fill_rect
    // calls reach. The picture and the background must be the same size.
    const std::size_t chroma_first = luma + band.first / 2 * width;
    const std::size_t chroma_last =
        std::min<std::size_t>(luma + (band.last + 1) / 2 * width, picture.nv12.size());
    std::memcpy(picture.nv12.data() + chroma_first, background.nv12.data() + chroma_first,
                chroma_last - chroma_first);
}

// Shares a picture with the stream; when the last holder lets go, it goes back to `recycled`.
SharedFrame share_recycled(std::unique_ptr<VideoFrame> picture,
                           std::shared_ptr<RecycledPictures> recycled) {
    return SharedFrame(picture.release(), [recycled = std::move(recycled)](const VideoFrame* p) {
        // Takes ownership back, so the picture is freed whenever the list already holds max_kept.
        std::unique_ptr<VideoFrame> owned(const_cast<VideoFrame*>(p));
        std::lock_guard guard(recycled->mutex);
        if (recycled->free.size() < RecycledPictures::max_kept)
            recycled->free.push_back(std::move(owned));
    });
}

} // namespace

// next_due_ starts at the current time, so the first frame is due at once.
TestPatternSource::TestPatternSource(std::uint32_t label, Clock& clock)
    : next_due_(clock.now()), label_(label), clock_(clock),
      recycled_(std::make_shared<RecycledPictures>()) {}

std::expected<void, HostError>
TestPatternSource::configure(std::uint64_t width, std::uint64_t height, std::uint64_t max_fps) {
    // Pictures of the old size still held downstream come back later; blank_picture's size check
    // then drops them.
    if (width != width_ || height != height_) {
        background_.reset();
        std::lock_guard guard(recycled_->mutex);
        recycled_->free.clear();
    }
    width_ = width;
    height_ = height;
    // At least 1, which keeps the interval division away from zero; 30 gives 33'333 microseconds.
    max_fps_ = std::max<std::uint64_t>(max_fps, 1);
    return {};
}

bool TestPatternSource::wait_until_due(std::chrono::nanoseconds timeout, WakeSignal& wake) {
    const auto now = clock_.now();
    if (next_due_ > now && next_due_ - now > timeout) {
        wake.wait_until(clock_, now + timeout);
        return false;
    }
    // A true result from the wait ends the call without moving the schedule.
    if (next_due_ > now && wake.wait_until(clock_, next_due_))
        return false;

    // A fixed schedule; a caller more than two intervals behind restarts it rather than
    // receiving a burst of pictures.
    const std::chrono::microseconds interval(1'000'000 / max_fps_);
    if (now > next_due_ + 2 * interval) {
        next_due_ = clock_.now() + interval;
    } else {
        // On time or slightly late, the due time advances by exactly one interval, so the rate
        // holds on average.
        next_due_ += interval;
    }
    return true;
}

const VideoFrame& TestPatternSource::background() {
    if (!background_)
        background_ = draw_test_background(width_, height_, label_);
    return *background_;
}

std::unique_ptr<VideoFrame> TestPatternSource::blank_picture() {
    const VideoFrame& still = background();
    std::unique_ptr<VideoFrame> picture;
    {
        std::lock_guard guard(recycled_->mutex);
        if (!recycled_->free.empty()) {
            picture = std::move(recycled_->free.back());
            recycled_->free.pop_back();
        }
    }
    // A picture of an older size (released after a resize) is not reused.
    if (picture != nullptr && picture->width == still.width && picture->height == still.height) {
        // A recycled picture already holds the background outside the overlay band, so only that
        // band is copied.
        restore_overlay_rows(*picture, still);
        return picture;
    }
    picture = std::make_unique<VideoFrame>(
        VideoFrame{ByteBuffer::copy_of(still.nv12), still.width, still.height});
    return picture;
}

std::expected<std::optional<CapturedFrame>, std::string>
TestPatternSource::next_frame(std::chrono::nanoseconds timeout, WakeSignal& wake) {
    if (!wait_until_due(timeout, wake))
        return std::nullopt;

    std::unique_ptr<VideoFrame> picture = blank_picture();
    const std::uint64_t unix_us = now_unix_micros(clock_);
    draw_test_overlay(*picture, counter_, unix_us);
    // Incremented after drawing, so the first frame shows 0. The frame carries the same unix_us
    // that the clock line shows.
    ++counter_;
    return CapturedFrame{share_recycled(std::move(picture), recycled_), unix_us};
}

SourceFactory make_test_source(std::uint32_t label, Clock& clock) {
    // clock is captured by reference, so it must outlive the factory and every source it makes.
    return [label, &clock]() -> std::expected<std::unique_ptr<FrameSource>, HostError> {
        return std::make_unique<TestPatternSource>(label, clock);
    };
}

} // namespace nolt
