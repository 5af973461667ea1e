#include "display/capture/capture_source.h"

#include "video/pixels/conversion.h"
#include "video/unix_time.h"

#include <fmt/format.h>

#include <algorithm>

namespace nolt {

namespace {

constexpr auto restart_check_interval = std::chrono::seconds(1);
constexpr auto pool_poll_interval = std::chrono::milliseconds(2);

} // namespace

std::chrono::microseconds min_frame_interval(std::uint64_t max_fps) {
    if (max_fps > 900000)
        return std::chrono::microseconds(0);
    return std::chrono::microseconds(900000 / std::max<std::uint64_t>(max_fps, 1));
}

CaptureSource::CaptureSource(MonitorResolver resolver, std::unique_ptr<CaptureDevice> device,
                             Clock& clock, MonitorPending pending)
    : clock_(clock), resolver_(std::move(resolver)), pending_(std::move(pending)),
      device_(std::move(device)), last_frame_at_(clock.now() - std::chrono::seconds(1)),
      last_start_check_at_(clock.now()) {}

void CaptureSource::stop_capture() {
    capture_.reset();
}

std::expected<void, HostError> CaptureSource::start_capture() {
    auto monitor = resolver_();
    if (!monitor) {
        // It comes back (in another mode, maybe elsewhere); until then no picture comes.
        if (monitor_pending())
            return {};
        return std::unexpected(HostError::not_found(std::string(capture_unavailable_text)));
    }
    if (capture_ && monitor_ == *monitor)
        return {};
    stop_capture();
    auto started = device_->start_capture(*monitor);
    if (!started)
        return std::unexpected(std::move(started.error()));
    capture_ = std::move(*started);
    monitor_ = *monitor;
    pool_size_ = capture_->item_size();
    // The next picture makes a staging texture of its own size.
    staging_.reset();
    staging_content_ = {};
    return {};
}

bool CaptureSource::try_start_capture() {
    last_start_check_at_ = clock_.now();
    return start_capture().has_value();
}

std::expected<void, HostError> CaptureSource::configure(std::uint64_t width, std::uint64_t height,
                                                        std::uint64_t max_fps) {
    if (auto started = start_capture(); !started)
        return started;
    if (width != width_ || height != height_)
        resized_ = true;
    width_ = width;
    height_ = height;
    max_fps_ = max_fps < 2 ? 1 : max_fps;
    return {};
}

std::expected<std::optional<CapturedFrame>, std::string>
CaptureSource::next_frame(std::chrono::nanoseconds timeout, WakeSignal& wake) {
    const auto deadline = clock_.now() + timeout;
    const auto earliest = last_frame_at_ + min_frame_interval(max_fps_);
    if (earliest > deadline) {
        wake.wait_until(clock_, deadline);
        return std::nullopt;
    }
    // A control message for the stream cuts any of the waits short, without a picture.
    if (earliest > clock_.now() && wake.wait_until(clock_, earliest))
        return std::nullopt;

    if (clock_.now() - last_start_check_at_ > restart_check_interval) {
        last_start_check_at_ = clock_.now();
        if (auto started = start_capture(); !started)
            return std::unexpected(std::move(started.error().message));
    }

    for (;;) {
        if (!capture_ && monitor_pending()) {
            wake.wait_until(clock_, deadline);
            return std::nullopt;
        }
        // Started while the monitor was away (a reset that ended before the next check): start
        // it now, or look again when the monitor is away for a moment once more.
        if (!capture_) {
            if (!try_start_capture())
                return std::unexpected(std::string("capture is not running"));
            continue;
        }
        // Only the newest queued frame is converted; older ones are closed as newer arrive.
        std::unique_ptr<CaptureFrame> newest;
        while (auto frame = capture_->try_get_next_frame())
            newest = std::move(frame);
        if (newest)
            return take_frame(*newest);
        if (resized_) {
            if (auto picture = read_frame_nv12())
                return picture;
        }
        if (clock_.now() >= deadline)
            return std::nullopt;
        if (wake.wait_for(clock_, pool_poll_interval))
            return std::nullopt;
    }
}

std::expected<std::optional<CapturedFrame>, std::string>
CaptureSource::take_frame(CaptureFrame& frame) {
    auto content = frame.content_size();
    const CaptureSize content_size = content ? *content : pool_size_;
    if (content_size != pool_size_) {
        pool_size_ = content_size;
        (void)capture_->recreate_pool(content_size); // the old pool keeps working meanwhile
    }
    if (auto copied = copy_to_staging(content_size, frame); !copied)
        return std::unexpected(fmt::format("capture frame: {}", copied.error()));
    return read_frame_nv12();
}

std::expected<void, std::string> CaptureSource::copy_to_staging(CaptureSize content,
                                                                CaptureFrame& frame) {
    auto texture = frame.texture_size();
    if (!texture)
        return std::unexpected(texture.error());
    if (!staging_ || staging_->size() != *texture) {
        auto created = device_->create_staging(*texture);
        if (!created)
            return std::unexpected(created.error());
        staging_ = std::move(*created);
        staging_content_ = {};
    }
    if (auto copied = frame.copy_to(*staging_); !copied)
        return copied;
    staging_content_ = CaptureSize{std::clamp(content.width, 0, texture->width),
                                   std::clamp(content.height, 0, texture->height)};
    return {};
}

std::optional<CapturedFrame> CaptureSource::read_frame_nv12() {
    if (!staging_ || staging_content_.width == 0 || staging_content_.height == 0)
        return std::nullopt;
    auto picture = std::make_shared<VideoFrame>();
    picture->width = width_;
    picture->height = height_;
    const std::uint64_t luma = width_ * height_;
    picture->nv12 = ByteBuffer(nv12_byte_size(width_, height_));
    std::fill_n(picture->nv12.data(), luma, std::uint8_t{16});
    std::fill(picture->nv12.data() + luma, picture->nv12.data() + picture->nv12.size(),
              std::uint8_t{128});

    auto mapped = staging_->map();
    if (!mapped)
        return std::nullopt;
    const auto content_width = static_cast<std::uint64_t>(staging_content_.width);
    const auto content_height = static_cast<std::uint64_t>(staging_content_.height);
    const std::uint64_t length = mapped->pitch * (content_height - 1) + content_width * 4;
    if (mapped->bytes.size() >= length) {
        bgra_to_nv12(
            BgraImage{mapped->bytes.first(length), content_width, content_height, mapped->pitch},
            *picture);
    }
    staging_->unmap();
    last_frame_at_ = clock_.now();
    resized_ = false;
    return CapturedFrame{std::move(picture), now_unix_micros(clock_)};
}

std::expected<std::unique_ptr<CaptureSource>, HostError>
new_capture_source(MonitorResolver resolver, const CaptureDeviceFactory& make_device, Clock& clock,
                   MonitorPending pending) {
    auto device = make_device();
    if (!device)
        return std::unexpected(std::move(device.error()));
    return std::make_unique<CaptureSource>(std::move(resolver), std::move(*device), clock,
                                           std::move(pending));
}

SourceFactory make_capture_source_factory(MonitorResolver resolver,
                                          CaptureDeviceFactory make_device, Clock& clock,
                                          MonitorPending pending) {
    return [resolver = std::move(resolver), make_device = std::move(make_device), &clock,
            pending = std::move(
                pending)]() mutable -> std::expected<std::unique_ptr<FrameSource>, HostError> {
        auto source =
            new_capture_source(std::move(resolver), make_device, clock, std::move(pending));
        if (!source)
            return std::unexpected(std::move(source.error()));
        return std::unique_ptr<FrameSource>(std::move(*source));
    };
}

} // namespace nolt
