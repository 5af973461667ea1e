// The session's send queue, its closing and the key-frame throttle of the congestion rule.

#include "host/connections/client_session.h"
#include "platform/fake/virtual_clock.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace nolt {
namespace {

using namespace std::chrono_literals;

crypto::Bytes bytes(std::size_t size) {
    return crypto::Bytes(size, 0xAB);
}

// A session over one end of a socket pair; the other end shows whether it was shut down.
struct SessionOverPair {
    SessionOverPair() {
        int fds[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        peer = net::Socket(fds[1]);
        session = std::make_shared<ClientSession>(7, "[::1]:5000", net::Socket(fds[0]));
    }
    bool peer_sees_end() const {
        char byte;
        return ::recv(peer.fd(), &byte, 1, MSG_DONTWAIT) == 0;
    }
    net::Socket peer;
    std::shared_ptr<ClientSession> session;
};

TEST(ClientSessionTest, RecordsBeforeAcceptanceAreDroppedUncounted) {
    SessionOverPair pair;
    pair.session->queue_record(16, bytes(10));
    EXPECT_EQ(pair.session->backlog, 0u);
    EXPECT_FALSE(pair.session->ready);
}

TEST(ClientSessionTest, OpenQueueCountsPayloadBytesAndKeepsOrder) {
    SessionOverPair pair;
    auto queue = pair.session->open_send_queue();
    ASSERT_TRUE(queue);
    EXPECT_TRUE(pair.session->ready);
    pair.session->queue_record(16, bytes(10));
    pair.session->queue_record(17, bytes(25));
    EXPECT_EQ(pair.session->backlog, 35u);
    auto first = queue->try_recv();
    auto second = queue->try_recv();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->type, 16);
    EXPECT_EQ(first->payload.size(), 10u);
    EXPECT_EQ(second->type, 17);
}

TEST(ClientSessionTest, CloseEndsTheQueueShutsTheSocketAndStaysClosed) {
    SessionOverPair pair;
    auto queue = pair.session->open_send_queue();
    ASSERT_TRUE(queue);
    pair.session->queue_record(16, bytes(3));
    pair.session->close_session();

    EXPECT_FALSE(pair.session->ready);
    EXPECT_TRUE(pair.session->closed());
    EXPECT_TRUE(pair.peer_sees_end());
    // What was queued before can still be drained; then the queue reports its end.
    EXPECT_TRUE(queue->recv());
    EXPECT_FALSE(queue->recv());
    pair.session->queue_record(16, bytes(5));
    EXPECT_EQ(pair.session->backlog, 3u);
    // A closed session never becomes ready again, and closing twice is harmless.
    EXPECT_FALSE(pair.session->open_send_queue());
    EXPECT_FALSE(pair.session->ready);
    pair.session->close_session();
}

TEST(ClientSessionTest, RecordForAnEndedSendThreadKeepsItsCount) {
    SessionOverPair pair;
    auto queue = pair.session->open_send_queue();
    ASSERT_TRUE(queue);
    queue.reset(); // the send thread has ended
    pair.session->queue_record(17, bytes(100));
    EXPECT_EQ(pair.session->backlog, 100u);
}

TEST(ClientSessionTest, LabelAndIdentity) {
    SessionOverPair pair;
    EXPECT_EQ(pair.session->session_label(), "[::1]:5000");
    EXPECT_FALSE(pair.session->has_identity_key(""));
    pair.session->set_identity({"dev-1", "Quest 3", crypto::Bytes{1, 2, 3}});
    EXPECT_EQ(session_label(*pair.session), "Quest 3");
    EXPECT_TRUE(pair.session->has_identity_key("AQID"));
    EXPECT_FALSE(pair.session->has_identity_key("AQIE"));
    EXPECT_EQ(pair.session->identity()->device_id, "dev-1");
}

TEST(ClientSessionTest, KeyframeRequestsAreThrottledPerStream) {
    fake::VirtualClock clock;
    SessionStreamState streams;
    auto [sender, receiver] = make_channel<StreamControl>();
    streams.stream_controls.emplace(1, std::move(sender));

    struct Step {
        std::chrono::milliseconds advance;
        std::uint32_t stream;
        bool sent; // whether stream 1 receives a request
    };
    const Step steps[] = {
        {0ms, 1, true},    // the first request goes out
        {100ms, 1, false}, // 100 ms later: too soon
        {149ms, 1, false}, // 249 ms after the first: still too soon
        {1ms, 1, true},    // 250 ms: again
        {0ms, 2, false},   // stream 2 has no control sender, but its own timer
        {0ms, 1, false},
    };
    for (const auto& step : steps) {
        clock.advance(step.advance);
        request_keyframe_throttled(streams, step.stream, clock);
        auto message = receiver.try_recv();
        EXPECT_EQ(message.has_value(), step.sent);
        if (message) {
            EXPECT_TRUE(std::holds_alternative<stream_control::RequestKeyframe>(*message));
        }
    }
    EXPECT_EQ(streams.last_keyframe_request.count(2), 1u);
}

} // namespace
} // namespace nolt
