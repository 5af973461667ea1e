/*
 * Holds one client connection's state, shared between threads. identity_mutex guards the peer
 * identity; send_mutex guards the outgoing queue and the ready and closed flags. open_send_queue
 * creates the channel and returns its receiving end, queue_record feeds it, and close_session ends
 * it and shuts the socket.
 */
#include "host/connections/client_session.h"

#include "core/base64.h"

#include <sys/socket.h>

#include <chrono>

namespace nolt {

namespace {
constexpr auto keyframe_request_interval = std::chrono::milliseconds(250);
}

ClientSession::ClientSession(std::uint64_t connection_number, std::string peer_address,
                             net::Socket socket, std::string source_address)
    : connection_number(connection_number), peer_address(std::move(peer_address)),
      source_address(std::move(source_address)), socket_(std::move(socket)) {}

std::optional<proto::PeerIdentity> ClientSession::identity() const {
    std::lock_guard guard(identity_mutex);
    return identity_;
}

void ClientSession::set_identity(proto::PeerIdentity identity) {
    std::lock_guard guard(identity_mutex);
    identity_ = std::move(identity);
}

bool ClientSession::has_identity_key(std::string_view identity_key_base64) const {
    std::lock_guard guard(identity_mutex);
    return identity_ && base64_encode(identity_->identity_key) == identity_key_base64;
}

std::optional<Receiver<SendItem>> ClientSession::open_send_queue() {
    std::lock_guard guard(send_mutex);
    if (closed_)
        return std::nullopt;
    auto [sender, receiver] = make_channel<SendItem>();
    // A second call replaces the sender, so only the newest receiver gets later records.
    send_queue_ = std::move(sender);
    // Set under the send lock, so close_session cannot slip in between and leave a closed
    // session marked ready.
    ready = true;
    return std::move(receiver);
}

bool ClientSession::closed() const {
    std::lock_guard guard(send_mutex);
    return closed_;
}

void ClientSession::queue_record(std::uint8_t type, crypto::Bytes payload, ByteBuffer data) {
    std::lock_guard guard(send_mutex);
    // Records queued before open_send_queue or after close_session are dropped without notice.
    if (!send_queue_)
        return;
    backlog += payload.size() + data.size();
    // A send thread that has ended no longer takes items; the count then stays, which only
    // matters to a connection that is going away.
    send_queue_->send(SendItem{type, std::move(payload), std::move(data)});
}

void ClientSession::close_session() {
    {
        std::lock_guard guard(send_mutex);
        ready = false;
        closed_ = true;
        // Dropping the sender stops later records, and closed_ keeps open_send_queue from creating
        // a new one.
        send_queue_.reset();
    }
    // This runs outside send_mutex. It shuts both directions of the socket, so a read blocked on
    // it returns.
    if (socket_.valid())
        ::shutdown(socket_.fd(), SHUT_RDWR);
}

std::string ClientSession::session_label() const {
    std::lock_guard guard(identity_mutex);
    return identity_ ? identity_->device_name : peer_address;
}

void request_keyframe_throttled(SessionStreamState& streams, std::uint32_t stream_id,
                                Clock& clock) {
    const auto now = clock.now();
    auto last = streams.last_keyframe_request.find(stream_id);
    // Allows at most one request per stream per 250 ms. Requests at 0, 100 and 260 ms send the
    // first and third, and a dropped request does not move the timestamp.
    if (last != streams.last_keyframe_request.end() &&
        now - last->second < keyframe_request_interval)
        return;
    streams.last_keyframe_request[stream_id] = now;
    auto control = streams.stream_controls.find(stream_id);
    if (control != streams.stream_controls.end())
        control->second.send(stream_control::RequestKeyframe{});
}

} // namespace nolt
