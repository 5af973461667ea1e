#pragma once
// One headset connection, shared by reference count between its receive thread, its send
// thread, the Host's `sessions` table and the frame sinks of its streams.
//
// Locks: the session has four of its own (send, stream, identity, capabilities), each guarding
// one group of fields. Take one only inside the Host lock or with no lock held, never two
// session locks at once, and never take the Host lock while holding one.

#include "core/channel.h"
#include "crypto/bytes.h"
#include "net/socket.h"
#include "platform/clock.h"
#include "proto/handshake.h"
#include "video/byte_buffer.h"
#include "video/stream/control.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace nolt {

// One record waiting on a session's send queue: 16 control, 17 video.
struct SendItem {
    std::uint8_t type = 0;
    crypto::Bytes payload;
    // A video record's access unit: sealed after `payload` (its header) without being copied
    // into it. Empty for every other record.
    ByteBuffer data;
};

// The congestion state of a connection's streams; guarded by ClientSession::stream_mutex.
struct SessionStreamState {
    std::set<std::uint32_t> dropping_streams;                       // streams in drop mode
    std::map<std::uint32_t, Clock::MonoTime> last_keyframe_request; // per stream
    std::map<std::uint32_t, Sender<StreamControl>> stream_controls; // reach a stream lock-free
};

class ClientSession {
  public:
    // `socket` is a duplicate of the receive thread's socket, used only to shut it down.
    // `source_address` is the remote address without the port.
    ClientSession(std::uint64_t connection_number, std::string peer_address, net::Socket socket,
                  std::string source_address = {});
    ClientSession(const ClientSession&) = delete;
    ClientSession& operator=(const ClientSession&) = delete;

    // Key in `sessions`, `streamOwners`, `markersOwner` and the pending pairings.
    const std::uint64_t connection_number;
    // "address:port" ("[v6]:port" for IPv6), or "?"; the label until the identity is known.
    const std::string peer_address;
    // The remote address alone: what the bound on waiting pairing requests counts by.
    const std::string source_address;

    // True from acceptance until close_session: only ready sessions get messages, are shown
    // in the snapshot and are reached by broadcasts.
    std::atomic<bool> ready{false};
    // Payload bytes put on the send queue and not yet written (the congestion rule reads it).
    std::atomic<std::uint64_t> backlog{0};
    // Video frames dropped by the congestion rule.
    std::atomic<std::uint64_t> dropped_frames{0};

    // Stream lock.
    std::mutex stream_mutex;
    SessionStreamState stream_state; // only while `stream_mutex` is held

    // Capabilities lock: the pixel-rate budget announced with CAPABILITIES.
    std::mutex capabilities_mutex;
    std::optional<std::int64_t> max_pixel_rate; // only while `capabilities_mutex` is held

    // Identity lock (taken inside): set right after the handshake, before the pairing decision.
    std::optional<proto::PeerIdentity> identity() const;
    void set_identity(proto::PeerIdentity identity);
    // True when the identity is set and its key's Base64 text is `identity_key_base64`.
    bool has_identity_key(std::string_view identity_key_base64) const;

    // Send lock (taken inside). Opens the send queue and marks the session ready; gives the
    // queue's receiving end, or nothing when the session was closed already (a closed
    // session never opens again).
    std::optional<Receiver<SendItem>> open_send_queue();
    // True once close_session ran.
    bool closed() const;

    // Puts one record on the send queue and counts its payload (with `data`, a video unit that
    // follows it) in `backlog`; dropped without counting when there is no queue (not accepted
    // yet, or closed).
    void queue_record(std::uint8_t type, crypto::Bytes payload, ByteBuffer data = {});

    // Not ready any more; the send queue closes; the socket is shut down both ways so both
    // threads of the connection end. Safe to call more than once and from any thread.
    void close_session();

    // The headset's name once the identity is known, else the peer address.
    std::string session_label() const;

  private:
    net::Socket socket_;

    mutable std::mutex send_mutex;
    std::optional<Sender<SendItem>> send_queue_; // present from acceptance until closed
    bool closed_ = false;

    mutable std::mutex identity_mutex;
    std::optional<proto::PeerIdentity> identity_;
};

// The free-function forms the rest of the server uses.
inline void queue_record(ClientSession& session, std::uint8_t type, crypto::Bytes payload) {
    session.queue_record(type, std::move(payload));
}
inline void close_session(ClientSession& session) {
    session.close_session();
}
inline std::string session_label(const ClientSession& session) {
    return session.session_label();
}

// Asks a stream in drop mode for a key frame, at most every 250 ms per stream. Call with the
// session's stream lock held; sends on an unbounded channel, so it never blocks.
void request_keyframe_throttled(SessionStreamState& streams, std::uint32_t stream_id,
                                Clock& clock = system_clock());

} // namespace nolt
