// The send thread's loop over a socket pair: sealed records in queue order, the backlog count,
// a failed write, and key-frame requests for streams in drop mode.

#include "host/connections/send_loop.h"
#include "host/connections/socket.h"
#include "platform/fake/virtual_clock.h"
#include "proto/frame.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <thread>

namespace nolt {
namespace {

using namespace std::chrono_literals;

const crypto::AesGcmKey key = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                               17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

struct SendFixture {
    SendFixture() {
        int fds[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        host_end = net::Socket(fds[0]);
        headset_end = net::Socket(fds[1]);
        // No shutdown handle: closing the session only ends its queue here, so what was
        // queued before is still written.
        session = std::make_shared<ClientSession>(1, "?", net::Socket());
        queue = session->open_send_queue();
    }
    // Runs the loop on this thread until the queue ends.
    void run_after_close() {
        session->close_session();
        proto::RecordCipher sealing(key);
        send_loop(*session, host_end, sealing, *queue, clock);
    }
    net::Socket host_end, headset_end;
    std::shared_ptr<ClientSession> session;
    std::optional<Receiver<SendItem>> queue;
    fake::VirtualClock clock;
};

TEST(SendLoopTest, WritesSealedRecordsInQueueOrderAndEmptiesTheBacklog) {
    SendFixture f;
    proto::RecordCipher sealing(key);
    std::thread sender([&] { send_loop(*f.session, f.host_end, sealing, *f.queue, f.clock); });
    f.session->queue_record(16, crypto::Bytes{'{', '}'});
    f.session->queue_record(17, crypto::Bytes(1000, 7));
    // A video record's unit travels beside its header and is sealed right after it.
    f.session->queue_record(17, crypto::Bytes(25, 3), ByteBuffer::copy_of(crypto::Bytes(3000, 9)));
    f.session->queue_record(16, crypto::Bytes{});

    SocketStream stream(f.headset_end, system_clock());
    stream.set_deadline(system_clock().now() + 5s);
    proto::RecordCipher opening(key);
    const std::pair<std::uint8_t, std::size_t> expected[] = {
        {16, 2}, {17, 1000}, {17, 3025}, {16, 0}};
    for (const auto& [type, size] : expected) {
        auto body = proto::read_frame(stream, proto::record_frame_limit);
        ASSERT_TRUE(body);
        auto record = opening.open_record(*body);
        ASSERT_TRUE(record);
        EXPECT_EQ(record->type, type);
        EXPECT_EQ(record->payload.size(), size);
        if (size == 3025) {
            EXPECT_EQ(crypto::Bytes(record->payload.begin(), record->payload.begin() + 25),
                      crypto::Bytes(25, 3));
            EXPECT_EQ(crypto::Bytes(record->payload.begin() + 25, record->payload.end()),
                      crypto::Bytes(3000, 9));
        }
    }
    // The queue ends when the session closes; the loop returns once it is drained.
    f.session->close_session();
    sender.join();
    EXPECT_EQ(f.session->backlog, 0u);
}

TEST(SendLoopTest, FailedWriteStopsTheLoopAndStillUncountsTheItem) {
    SendFixture f;
    f.headset_end.close();
    f.session->queue_record(16, crypto::Bytes(10, 1));
    f.session->queue_record(16, crypto::Bytes(20, 1));
    proto::RecordCipher sealing(key);
    f.session->close_session();
    send_loop(*f.session, f.host_end, sealing, *f.queue, f.clock);
    // The first write failed; the second item is still queued and still counted.
    EXPECT_EQ(f.session->backlog, 20u);
    EXPECT_TRUE(f.queue->try_recv());
}

TEST(SendLoopTest, StreamsInDropModeAreAskedForKeyframesOnceTheBacklogIsLow) {
    struct Case {
        const char* name;
        std::uint64_t other_backlog; // bytes counted elsewhere (records not yet written)
        bool requested;
    };
    const Case cases[] = {
        {"low backlog", 0, true},
        {"just below 512 KiB", keyframe_backlog_threshold - 1, true},
        {"at 512 KiB", keyframe_backlog_threshold, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SendFixture f;
        auto [control, control_receiver] = make_channel<StreamControl>();
        {
            std::lock_guard guard(f.session->stream_mutex);
            f.session->stream_state.dropping_streams.insert(5);
            f.session->stream_state.stream_controls.emplace(5, std::move(control));
        }
        f.session->backlog += c.other_backlog;
        f.session->queue_record(17, crypto::Bytes(100, 1));
        f.session->queue_record(17, crypto::Bytes(100, 1));
        f.run_after_close();
        // Two writes within the same instant: at most one request (250 ms throttle).
        EXPECT_EQ(control_receiver.try_recv().has_value(), c.requested);
        EXPECT_FALSE(control_receiver.try_recv().has_value());
        EXPECT_EQ(f.session->backlog, c.other_backlog);
    }
}

} // namespace
} // namespace nolt
