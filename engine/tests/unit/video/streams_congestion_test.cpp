// The congestion rule: frames go to the send queue until the backlog passes 3 MiB, then a
// stream drops frames until a key frame meets a backlog under 3 MiB; key frames are asked
// for, at most every 250 ms, only once the backlog is under 512 KiB.

#include "host/streams/frame_sink.h"
#include "platform/fake/virtual_clock.h"
#include "proto/video_record.h"
#include "video/stream/frame_flags.h"

#include <gtest/gtest.h>

#include <chrono>
#include <variant>

namespace nolt {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t stream_id = 7;
constexpr std::uint64_t limit = 3145728;    // 3 MiB
constexpr std::uint64_t low_water = 524288; // 512 KiB

// What the send loop seals: the header, then the unit that travels beside it.
crypto::Bytes record_payload(const SendItem& item) {
    crypto::Bytes payload = item.payload;
    payload.insert(payload.end(), item.data.begin(), item.data.end());
    return payload;
}

class Congestion : public ::testing::Test {
  protected:
    Congestion() {
        auto queue = session.open_send_queue();
        queue_ = std::move(*queue);
        auto [sender, receiver] = make_channel<StreamControl>();
        controls_ = std::move(receiver);
        std::lock_guard guard(session.stream_mutex);
        session.stream_state.stream_controls.emplace(stream_id, std::move(sender));
    }

    // Delivers one frame with the backlog set to `backlog`; true when it was queued.
    bool deliver(std::uint8_t flags, std::uint64_t backlog) {
        session.backlog.store(backlog);
        deliver_video_frame(session, stream_id, flags, 1000 + frame_no_, 5000, frame_no_,
                            ByteBuffer::copy_of(unit_), clock);
        ++frame_no_;
        return queue_.try_recv().has_value();
    }

    bool dropping() {
        std::lock_guard guard(session.stream_mutex);
        return session.stream_state.dropping_streams.contains(stream_id);
    }

    int keyframe_requests() {
        int count = 0;
        while (auto message = controls_.try_recv()) {
            if (std::holds_alternative<stream_control::RequestKeyframe>(*message))
                ++count;
        }
        return count;
    }

    // Puts the stream in drop mode with one dropped frame.
    void enter_drop_mode() {
        ASSERT_FALSE(deliver(0, limit + 1));
        ASSERT_TRUE(dropping());
    }

    fake::VirtualClock clock;
    ClientSession session{1, "peer", net::Socket{}};
    static constexpr std::uint8_t key = frame_flags::keyframe | frame_flags::parameter_sets;
    Receiver<SendItem> queue_;

  private:
    Receiver<StreamControl> controls_;
    std::uint32_t frame_no_ = 0;
    const std::uint8_t unit_[6] = {0, 0, 0, 1, 0x65, 0x88};
};

TEST_F(Congestion, QueuesTheVideoRecordAndCountsItsPayload) {
    session.backlog.store(0);
    const std::uint8_t unit[] = {0, 0, 0, 1, 0x67, 0x42};
    deliver_video_frame(session, stream_id, key, 1234, 5678, 9, ByteBuffer::copy_of(unit), clock);

    const auto expected = proto::build_video_record(stream_id, key, 1234, 5678, 9, unit);
    EXPECT_EQ(session.backlog.load(), expected.size());
    auto item = queue_.try_recv();
    ASSERT_TRUE(item);
    EXPECT_EQ(item->type, 17);
    EXPECT_EQ(record_payload(*item), expected);
}

TEST_F(Congestion, FramesForASessionThatIsNotReadyAreDropped) {
    session.close_session();
    EXPECT_FALSE(deliver(key, 0));
    EXPECT_EQ(session.dropped_frames.load(), 0u);
}

TEST_F(Congestion, DropModeStartsOnlyAboveThreeMebibytes) {
    EXPECT_TRUE(deliver(0, limit)); // exactly 3 MiB still goes out
    EXPECT_FALSE(dropping());

    EXPECT_FALSE(deliver(0, limit + 1));
    EXPECT_TRUE(dropping());
    EXPECT_EQ(session.dropped_frames.load(), 1u);
    EXPECT_EQ(keyframe_requests(), 0); // the queue must drain before a key frame helps
}

TEST_F(Congestion, AKeyFrameAboveThreeMebibytesDoesNotStartOrEndDropMode) {
    EXPECT_FALSE(deliver(key, limit + 1));
    EXPECT_TRUE(dropping());
    EXPECT_FALSE(deliver(key, limit)); // exactly 3 MiB: still dropped
    EXPECT_TRUE(dropping());
    EXPECT_EQ(session.dropped_frames.load(), 2u);
}

TEST_F(Congestion, AKeyFrameUnderThreeMebibytesEndsDropMode) {
    enter_drop_mode();
    EXPECT_FALSE(deliver(0, 0)); // not a key frame: dropped even with an empty queue
    EXPECT_TRUE(deliver(key, limit - 1));
    EXPECT_FALSE(dropping());
    EXPECT_TRUE(deliver(0, limit - 1)); // back to normal
    EXPECT_EQ(session.dropped_frames.load(), 2u);
}

TEST_F(Congestion, KeyFramesAreAskedForUnderLowWaterAtMostEvery250ms) {
    enter_drop_mode();
    EXPECT_FALSE(deliver(0, low_water - 1));
    EXPECT_FALSE(deliver(0, low_water - 1));
    EXPECT_EQ(keyframe_requests(), 1); // two drops within 250 ms: one request

    clock.advance(249ms);
    EXPECT_FALSE(deliver(0, 0));
    EXPECT_EQ(keyframe_requests(), 0);
    clock.advance(1ms);
    EXPECT_FALSE(deliver(0, 0));
    EXPECT_EQ(keyframe_requests(), 1);
}

TEST_F(Congestion, NoKeyFrameIsAskedForWhileTheBacklogIsHigh) {
    enter_drop_mode();
    EXPECT_FALSE(deliver(0, 600 * 1024));
    EXPECT_FALSE(deliver(0, low_water)); // exactly 512 KiB is not below it
    EXPECT_EQ(keyframe_requests(), 0);
    EXPECT_EQ(session.dropped_frames.load(), 3u);
}

TEST_F(Congestion, StreamsOfOneSessionAreJudgedSeparately) {
    enter_drop_mode();
    session.backlog.store(0);
    const std::uint8_t unit[] = {0, 0, 1, 0x41};
    deliver_video_frame(session, stream_id + 1, 0, 1, 1, 0, ByteBuffer::copy_of(unit), clock);
    EXPECT_GT(session.backlog.load(), 0u); // the other stream's frame went out
    EXPECT_TRUE(dropping());
}

TEST_F(Congestion, TheSinkKeepsTheSessionAndDelivers) {
    auto shared = std::make_shared<ClientSession>(3, "peer", net::Socket{});
    auto queue = shared->open_send_queue();
    FrameSink sink = make_frame_sink(shared, 11, clock);
    std::weak_ptr<ClientSession> weak = shared;
    shared.reset();
    ASSERT_FALSE(weak.expired());
    const std::uint8_t unit[] = {0, 0, 1, 0x65};
    sink(key, 10, 20, 0, ByteBuffer::copy_of(unit));
    auto item = queue->try_recv();
    ASSERT_TRUE(item);
    EXPECT_EQ(record_payload(*item), proto::build_video_record(11, key, 10, 20, 0, unit));
    sink = nullptr;
    EXPECT_TRUE(weak.expired());
}

} // namespace
} // namespace nolt
