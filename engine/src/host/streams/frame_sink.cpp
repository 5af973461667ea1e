#include "host/streams/frame_sink.h"

#include "core/log.h"
#include "host/connections/send_loop.h"
#include "proto/video_record.h"
#include "video/stream/frame_flags.h"

namespace nolt {

namespace {

constexpr std::uint8_t video_record_type = 17;

enum class Verdict { queue, drop };

// Decides under the stream lock whether the frame goes out; updates drop mode.
Verdict judge_frame(ClientSession& session, std::uint32_t stream_id, bool keyframe,
                    std::uint64_t backlog, Clock& clock) {
    std::lock_guard guard(session.stream_mutex);
    auto& streams = session.stream_state;
    if (streams.dropping_streams.contains(stream_id)) {
        if (keyframe && backlog < congestion_backlog_limit) {
            streams.dropping_streams.erase(stream_id);
            return Verdict::queue;
        }
        session.dropped_frames.fetch_add(1);
        if (backlog < keyframe_backlog_threshold)
            request_keyframe_throttled(streams, stream_id, clock);
        return Verdict::drop;
    }
    if (backlog > congestion_backlog_limit) {
        // No key frame is asked for yet: the queue must drain first.
        streams.dropping_streams.insert(stream_id);
        session.dropped_frames.fetch_add(1);
        log_debug("stream {}: congestion, dropping until keyframe (backlog {})", stream_id,
                  backlog);
        return Verdict::drop;
    }
    return Verdict::queue;
}

} // namespace

void deliver_video_frame(ClientSession& session, std::uint32_t stream_id, std::uint8_t flags,
                         std::uint64_t pts_us, std::uint64_t capture_us, std::uint32_t frame_no,
                         ByteBuffer bytes, Clock& clock) {
    if (!session.ready.load())
        return;
    const std::uint64_t backlog = session.backlog.load();
    const bool keyframe = (flags & frame_flags::keyframe) != 0;
    if (judge_frame(session, stream_id, keyframe, backlog, clock) == Verdict::drop)
        return;
    session.queue_record(video_record_type,
                         proto::video_record_header(stream_id, flags, pts_us, capture_us, frame_no),
                         std::move(bytes));
}

FrameSink make_frame_sink(std::shared_ptr<ClientSession> session, std::uint32_t stream_id,
                          Clock& clock) {
    return [session = std::move(session), stream_id,
            &clock](std::uint8_t flags, std::uint64_t pts_us, std::uint64_t capture_us,
                    std::uint32_t frame_no, ByteBuffer bytes) {
        deliver_video_frame(*session, stream_id, flags, pts_us, capture_us, frame_no,
                            std::move(bytes), clock);
    };
}

} // namespace nolt
