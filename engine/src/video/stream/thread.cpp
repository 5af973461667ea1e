/*
 * Runs one stream. StreamLoop makes the source and the encoder, reports the start, then repeats
 * passes until Stop, a closed channel, a set stop flag or an error. Each pass takes at most one
 * control message; only when none is waiting does it ask the source for a picture, waiting at most
 * frame_wait. A new picture is encoded at once; when none comes, the last picture is encoded again
 * for a forced key frame or as a repeat. Output units are matched back to their input through a
 * queue of pending timestamps, flagged and handed to the sink.
 */
#include "video/stream/thread.h"

#include "core/log.h"
#include "platform/os_facts.h"
#include "platform/thread_name.h"
#include "video/encoders/nal_units.h"
#include "video/stream/frame_flags.h"
#include "video/unix_time.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <deque>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace nolt {

namespace {

// One entry for each picture given to the encoder, kept until a unit with the same pts comes back,
// so that unit can carry the picture's capture time and repeat flag.
struct PendingTimestamp {
    std::uint64_t pts_us = 0;
    std::uint64_t capture_us = 0;
    bool repeat = false;
};

// next runs another pass; end leaves without calling on_stopped.
enum class Pass { next, end };

// An error text ends the stream and is reported as its stop reason.
using PassResult = std::expected<Pass, std::string>;
using StepResult = std::expected<void, std::string>;

class StreamLoop {
  public:
    explicit StreamLoop(StreamThreadArgs args)
        : args_(std::move(args)), clock_(*args_.clock), width_(args_.width), height_(args_.height),
          max_fps_(args_.max_fps), bitrate_kbps_(args_.bitrate_kbps),
          wake_(std::make_shared<WakeSignal>()) {
        // Every control message (and the channel's closing) interrupts the picture source's
        // wait, so the loop sleeps once per picture and still acts on messages at once.
        args_.control.wake_on_change(wake_);
        // Presentation times count from stream_start_.
        const auto now = clock_.now();
        last_frame_at_ = now;
        last_encode_at_ = now;
        stream_start_ = now;
    }

    void run() {
        // A failed start is reported only through on_started; on_stopped is never called for it.
        if (auto started = start(); !started) {
            args_.on_started(std::unexpected(std::move(started.error())));
            return;
        }
        args_.on_started({});
        // An error from a pass goes to end_with, while Pass::end leaves with no callback at all.
        for (;;) {
            PassResult result = pass();
            if (!result) {
                end_with(std::move(result.error()));
                return;
            }
            if (*result == Pass::end)
                return;
        }
    }

  private:
    bool stop_requested() const { return args_.stop_flag->load(std::memory_order_seq_cst); }

    // The order is source, configure, encoder, and a failure drops the source made so far. The
    // first encoder gets false in the place that later receives software_fallback_.
    std::expected<void, HostError> start() {
        auto source = args_.source_factory();
        if (!source)
            return std::unexpected(std::move(source.error()));
        source_ = std::move(*source);

        if (auto configured = source_->configure(width_, height_, max_fps_); !configured) {
            source_.reset();
            return std::unexpected(std::move(configured.error()));
        }

        auto encoder =
            (*args_.encoder_factory)(args_.codec, width_, height_, max_fps_, bitrate_kbps_, false);
        if (!encoder) {
            source_.reset();
            return std::unexpected(std::move(encoder.error()));
        }
        encoder_ = std::move(*encoder);
        log_debug("stream {}: encoder {}", args_.stream_id, encoder_->name());
        return {};
    }

    void end_with(std::string reason) {
        // A stream the server stopped ends quietly, whatever went wrong on the way out.
        if (stop_requested())
            return;
        args_.on_stopped(std::move(reason));
    }

    PassResult pass() {
        // Cleared before the channel is read: a message sent after this raises it again.
        wake_->clear();
        std::optional<StreamControl> message;
        // The deadline is now, so the channel is only polled. A message takes up the whole pass
        // and no picture is taken with it, so all queued messages are handled before the next
        // wait.
        switch (args_.control.recv_until(clock_, clock_.now(), message)) {
        case RecvStatus::item:
            return std::visit([&](auto& m) { return handle(m); }, *message);
        case RecvStatus::closed:
            return Pass::end;
        case RecvStatus::timeout:
            if (stop_requested())
                return Pass::end;
            break;
        }
        if (auto handled = take_picture(); !handled)
            return std::unexpected(handled.error());
        return Pass::next;
    }

    Pass handle(const stream_control::RequestKeyframe&) {
        request_keyframe();
        return Pass::next;
    }

    Pass handle(const stream_control::Stop&) { return Pass::end; }

    Pass handle(const stream_control::SetParams& params) {
        // The source is configured again only when the rate or size changes. The new values are
        // kept even when that fails, so pictures of the old size are then skipped by
        // encode_and_deliver.
        const bool reshaped =
            params.max_fps != max_fps_ || params.width != width_ || params.height != height_;
        if (reshaped) {
            max_fps_ = params.max_fps;
            width_ = params.width;
            height_ = params.height;
            if (auto configured = source_->configure(width_, height_, max_fps_); !configured) {
                log_error(fmt::format("stream {}: reconfigure failed: {}", args_.stream_id,
                                      error_text(configured.error())));
            }
        }
        // The encoder keeps its size: the first picture of a new size makes it fail once and
        // the failure path builds one of the new size.
        bitrate_kbps_ = params.bitrate_kbps;
        if (encoder_)
            encoder_->set_rate(bitrate_kbps_, max_fps_);
        // Pictures taken while paused were never encoded, so resuming asks for a key frame.
        const bool was_paused = std::exchange(paused_, params.paused);
        if (was_paused && !paused_)
            request_keyframe();
        return Pass::next;
    }

    void request_keyframe() {
        force_keyframe_ = true;
        // force_keyframe_ makes the next encode a key frame; the deadline lets take_picture make
        // it from the last picture when no new one arrives.
        keyframe_deadline_ = clock_.now() + keyframe_grace;
    }

    // How long the source may wait for a picture: up to the loop's next deadline of its own
    // (a forced key frame, the next repeat of the last picture), at most longest_frame_wait.
    std::chrono::nanoseconds frame_wait() const {
        // Example: a key frame requested at now gives a 40 ms wait. A repeat due 350 ms ahead is
        // cut to 100 ms. A deadline already past gives 10 ms.
        const auto now = clock_.now();
        auto until = now + longest_frame_wait;
        const auto due_at = [&](Clock::MonoTime deadline) {
            until = std::min(until, deadline > now ? deadline : now + overdue_retry);
        };
        // While paused, or before the first picture, nothing of the loop's own is due, so the wait
        // is the full longest_frame_wait.
        if (!paused_ && last_frame_) {
            if (force_keyframe_ && keyframe_deadline_)
                due_at(*keyframe_deadline_);
            // A repeat needs more than repeat_interval since both the picture and the last
            // encode: wake just after that.
            if (repeat_count_ < max_repeats) {
                due_at(std::max(last_frame_at_, last_encode_at_) + repeat_interval +
                       std::chrono::nanoseconds(1));
            }
        }
        return until - now;
    }

    StepResult take_picture() {
        auto next = source_->next_frame(frame_wait(), *wake_);
        if (!next)
            return std::unexpected(std::move(next.error()));

        if (next->has_value()) {
            CapturedFrame& captured = **next;
            // The picture is stored even while paused, and repeats restart from it, so a resume or
            // a key-frame request encodes what the source showed last.
            last_frame_ = std::move(captured.frame);
            last_frame_at_ = clock_.now();
            repeat_count_ = 0;
            if (paused_)
                return {};
            return encode_and_deliver(last_frame_, captured.capture_us, false);
        }

        if (paused_ || !last_frame_)
            return {};
        const auto now = clock_.now();
        // A forced key frame from the old picture is not flagged as a repeat and does not count
        // toward max_repeats.
        if (force_keyframe_ && keyframe_deadline_ && now >= *keyframe_deadline_) {
            return encode_and_deliver(last_frame_, now_unix_micros(clock_), false);
        }
        // Example: with a picture encoded at 0 and nothing new, repeats go out just after 250, 500
        // and 750 ms, then stop until a new picture comes.
        if (repeat_count_ < max_repeats && now - last_frame_at_ > repeat_interval &&
            now - last_encode_at_ > repeat_interval) {
            ++repeat_count_;
            return encode_and_deliver(last_frame_, now_unix_micros(clock_), true);
        }
        return {};
    }

    // Presentation times count from the stream's start and strictly increase.
    std::uint64_t next_pts(Clock::MonoTime now) {
        // A clock reading before the start counts as 0. Example: elapsed 1000 us with last_pts_
        // 1000 gives 1001.
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::microseconds>(now - stream_start_);
        const std::uint64_t elapsed_us =
            elapsed.count() < 0 ? 0 : static_cast<std::uint64_t>(elapsed.count());
        last_pts_ = elapsed_us > last_pts_ ? elapsed_us : last_pts_ + 1;
        return last_pts_;
    }

    // The size check comes before pts and last_encode_at_, so a skipped picture changes no timing;
    // frame_wait's overdue_retry covers the deadline it leaves unmet.
    StepResult encode_and_deliver(SharedFrame picture, std::uint64_t capture_us, bool repeat) {
        // A picture made before a size change is skipped.
        if (picture->width != width_ || picture->height != height_)
            return {};

        const auto now = clock_.now();
        const std::uint64_t pts = next_pts(now);
        last_encode_at_ = now;

        // After a failure the new encoder is made at the current size, with the software fallback.
        // It starts on a key frame, and the old encoder's pending entries are cleared because
        // their units will not come back.
        if (!encoder_) {
            auto encoder = (*args_.encoder_factory)(args_.codec, width_, height_, max_fps_,
                                                    bitrate_kbps_, software_fallback_);
            if (!encoder)
                return std::unexpected(fmt::format("encoder: {}", encoder.error().message));
            encoder_ = std::move(*encoder);
            log_debug("stream {}: encoder {}", args_.stream_id, encoder_->name());
            force_keyframe_ = true;
            pending_.clear();
        }

        // force_keyframe_ is cleared only after a successful encode, so a failed one keeps asking
        // for a key frame.
        auto chunks = encoder_->encode_shared(picture, pts, force_keyframe_);
        if (!chunks)
            return encode_failed(chunks.error());

        force_keyframe_ = false;
        keyframe_deadline_.reset();
        pending_.push_back({pts, capture_us, repeat});
        // Only the newest 64 entries are kept; units whose entry was dropped are stamped now by
        // match_pending.
        while (pending_.size() > max_pending_timestamps)
            pending_.pop_front();

        // One encode may return no units, or units of earlier pictures.
        for (EncodedChunk& chunk : *chunks) {
            if (!deliver(std::move(chunk)))
                break;
        }
        return {};
    }

    // The count is reset only when a unit is delivered, so the sixth failure with no delivery in
    // between ends the stream. The fallback stays on from here.
    StepResult encode_failed(const std::string& text) {
        log_error(fmt::format("stream {}: encode failed: {}", args_.stream_id, text));
        encoder_.reset();
        software_fallback_ = true;
        ++consecutive_failures_;
        if (consecutive_failures_ > max_consecutive_failures) {
            return std::unexpected(fmt::format("encoder failed: {}", text));
        }
        // This picture is lost; the next one gets a new encoder.
        return {};
    }

    // The capture time and repeat flag of the input that produced `pts_us`; units whose input
    // is unknown are stamped now. Entries older than the unit are dropped.
    PendingTimestamp match_pending(std::uint64_t pts_us) {
        // Example: with pending pts 10, 20 and 30, unit 20 drops 10 and returns 20's entry. Unit
        // 25 drops 10 and 20 and gets a stamp of now.
        PendingTimestamp found{pts_us, now_unix_micros(clock_), false};
        while (!pending_.empty() && pending_.front().pts_us <= pts_us) {
            const PendingTimestamp oldest = pending_.front();
            pending_.pop_front();
            if (oldest.pts_us == pts_us)
                return oldest;
        }
        return found;
    }

    std::uint8_t flags_for(std::span<const std::uint8_t> bytes) {
        // A unit counts as key if any of its NAL types is a key type. Parameter sets are checked
        // only then; a key unit without them is logged and still flagged key.
        const auto types = nal_unit_types(bytes, args_.codec);
        bool key = false;
        for (std::uint8_t type : types) {
            if (is_keyframe_type(type, args_.codec)) {
                key = true;
                break;
            }
        }
        if (!key)
            return 0;
        if (has_parameter_sets(types, args_.codec)) {
            return frame_flags::keyframe | frame_flags::parameter_sets;
        }
        std::vector<int> numbers(types.begin(), types.end());
        log_error(fmt::format("stream {}: keyframe without parameter sets (NAL types [{}])",
                              args_.stream_id, fmt::join(numbers, ", ")));
        return frame_flags::keyframe;
    }

    // False once the stream is being stopped: nothing more is delivered.
    bool deliver(EncodedChunk chunk) {
        // Matching and numbering happen before the stop check, so the pending queue and frame_no_
        // stay in step with the encoder's output.
        consecutive_failures_ = 0;
        const PendingTimestamp stamp = match_pending(chunk.pts_us);
        std::uint8_t flags = flags_for(chunk.bytes);
        const std::uint32_t frame_no = frame_no_++;
        if (stop_requested())
            return false;
        if (stamp.repeat)
            flags |= frame_flags::repeat;
        // The bytes are moved into the sink, so the chunk is empty afterwards.
        args_.sink(flags, chunk.pts_us, stamp.capture_us, frame_no, std::move(chunk.bytes));
        return true;
    }

    StreamThreadArgs args_;
    Clock& clock_;
    std::deque<PendingTimestamp> pending_;
    Clock::MonoTime last_frame_at_;
    Clock::MonoTime last_encode_at_;
    Clock::MonoTime stream_start_;
    std::optional<Clock::MonoTime> keyframe_deadline_;
    std::uint64_t width_;
    std::uint64_t height_;
    std::uint64_t max_fps_;
    std::uint64_t bitrate_kbps_;
    std::unique_ptr<FrameSource> source_;
    std::unique_ptr<VideoEncoder> encoder_;
    SharedFrame last_frame_;
    std::shared_ptr<WakeSignal> wake_;
    std::uint64_t last_pts_ = 0;
    std::uint32_t consecutive_failures_ = 0;
    std::uint32_t repeat_count_ = 0;
    std::uint32_t frame_no_ = 0;
    bool paused_ = false;
    bool software_fallback_ = false;
    bool force_keyframe_ = true;
};

} // namespace

void run_stream(StreamThreadArgs args) {
    StreamLoop loop(std::move(args));
    loop.run();
}

void stream_thread(StreamThreadArgs args) {
    set_current_thread_name(fmt::format("nolt-stream-{}", args.stream_id));
    platform_init();
    run_stream(std::move(args));
}

} // namespace nolt
