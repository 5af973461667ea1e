#include "host/connections/connection.h"

#include "core/control.h"
#include "core/json/json_writer.h"
#include "core/log.h"
#include "host/connections/end.h"
#include "host/connections/pairing_approval.h"
#include "host/connections/send_loop.h"
#include "host/connections/socket.h"
#include "host/control/handler.h"
#include "host/state_changes.h"
#include "proto/frame.h"
#include "proto/record_cipher.h"
#include "state/trusted_clients.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string_view>
#include <variant>

namespace nolt {

namespace {

using proto::HandshakeFrameType;

constexpr std::string_view place_lost_reason = "handshake place given to another source";

// ---- end reasons, as the closing log line shows them

std::string io_reason(const proto::IoError& error) {
    return error.end_of_stream ? "peer closed" : "receive error: " + error.message;
}

std::string protocol_reason(const proto::ProtocolError& error) {
    return "protocol error: " + error.text();
}

std::string frame_reason(const proto::FrameError& error) {
    if (const auto* io = std::get_if<proto::IoError>(&error))
        return io_reason(*io);
    return protocol_reason(std::get<proto::ProtocolError>(error));
}

std::string write_reason(const std::string& system_text) {
    return "receive error: " + system_text;
}

std::string_view as_text(crypto::ByteView bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// ---- admission

// Logged once per source group and minute, so a host with many addresses cannot flood the
// log either; `shown` is what was over its bound.
void log_refusal(ConnectionServices& services, const proto::SourceKey& source,
                 const std::string& shown, std::string_view why) {
    if (!services.refusal_log.should_log(source.group))
        return;
    log_info(fmt::format("refusing connections from {}: {} (logged at most once a minute)",
                         log_safe(shown), why));
}

// Shuts the connection down when a newcomer takes its place, so its receive thread ends at
// once. Owns a descriptor of its own: the receive thread's may be closed by then.
std::optional<proto::UnauthenticatedConnections::PlaceLost> closer_of(const net::Socket& socket) {
    auto own = duplicate_socket(socket);
    if (!own)
        return std::nullopt;
    return [own = std::make_shared<net::Socket>(std::move(*own))] { shutdown_both(*own); };
}

// False (and logged) when the peer started handshakes too often.
bool within_rate(ConnectionServices& services, const proto::SourceKey& source) {
    using Verdict = proto::HandshakeRateLimiter::Verdict;
    switch (services.handshake_starts.allow(source)) {
    case Verdict::allowed:
        return true;
    case Verdict::address_over:
        log_refusal(services, source, source.address, "too many handshakes");
        return false;
    case Verdict::prefix_over:
        log_refusal(services, source, source.group, "too many handshakes");
        return false;
    }
    return false;
}

// A ticket for one more unauthenticated connection, or none when it is over a bound:
// handshakes started too often from its address or its /64, or no place for it (see
// place_choice.h). The rate comes first, so a peer over its rate takes no other connection's
// place.
std::optional<HandshakeTicket> admit(ConnectionServices& services, const PeerAddress& peer,
                                     const net::Socket& socket) {
    if (!within_rate(services, peer.key))
        return std::nullopt;
    auto closer = closer_of(socket);
    if (!closer)
        return std::nullopt;
    auto ticket = services.unauthenticated.try_admit(peer.key, std::move(*closer));
    if (!ticket) {
        log_refusal(services, peer.key, peer.key.group, "too many unauthenticated connections");
        return std::nullopt;
    }
    return ticket;
}

// ---- handshake

struct HandshakeResult {
    proto::PeerIdentity peer;
    proto::Established established;
};

// Writes one handshake frame whole; the error is the end reason.
std::expected<void, std::string> send_frame(const net::Socket& socket, HandshakeFrameType type,
                                            crypto::ByteView payload) {
    const auto frame = proto::encode_frame(static_cast<std::uint8_t>(type), payload);
    if (auto written = write_all(socket, frame); !written)
        return std::unexpected(write_reason(written.error()));
    return {};
}

// Runs the three handshake steps. The handshake state, with its ephemeral secret, is gone
// when this returns.
std::expected<HandshakeResult, std::string> run_handshake(Host& host, ConnectionServices& services,
                                                          SocketStream& stream,
                                                          const net::Socket& socket) {
    auto handshake = proto::new_handshake(host.identity.device_id, host.identity.host_name,
                                          host.identity.signing_key, services.random);

    auto commit = proto::read_handshake_frame(stream, HandshakeFrameType::commit);
    if (!commit)
        return std::unexpected(frame_reason(commit.error()));
    auto host_hello = handshake.handle_commit(*commit);
    if (!host_hello)
        return std::unexpected(protocol_reason(host_hello.error()));
    if (auto sent = send_frame(socket, HandshakeFrameType::host_hello, *host_hello); !sent)
        return std::unexpected(sent.error());

    auto client_hello = proto::read_handshake_frame(stream, HandshakeFrameType::client_hello);
    if (!client_hello)
        return std::unexpected(frame_reason(client_hello.error()));
    auto host_auth = handshake.handle_client_hello(*client_hello);
    if (!host_auth)
        return std::unexpected(protocol_reason(host_auth.error()));
    if (auto sent = send_frame(socket, HandshakeFrameType::host_auth, *host_auth); !sent)
        return std::unexpected(sent.error());

    auto client_auth = proto::read_handshake_frame(stream, HandshakeFrameType::client_auth);
    if (!client_auth)
        return std::unexpected(frame_reason(client_auth.error()));
    auto peer = handshake.handle_client_auth(*client_auth);
    if (!peer)
        return std::unexpected(protocol_reason(peer.error()));
    auto established = handshake.take_established();
    if (!established)
        return std::unexpected(
            protocol_reason(proto::ProtocolError::unexpected_message("CLIENT_AUTH")));
    return HandshakeResult{std::move(*peer), std::move(*established)};
}

// ---- pairing decision

bool is_trusted(Host& host, const proto::PeerIdentity& peer) {
    std::lock_guard guard(host.mutex);
    return is_trusted_client(host.state.trusted_clients, peer.identity_key);
}

crypto::Bytes json_payload(const nlohmann::json& message) {
    const std::string text = json::write_compact(message);
    return crypto::Bytes(text.begin(), text.end());
}

// Tells the headset no, straight on the socket: no send thread exists on this path.
void refuse_pairing(const net::Socket& socket, proto::RecordCipher& sealing,
                    const std::string& reason) {
    const nlohmann::json answer = {
        {"reason", reason}, {"status", "denied"}, {"type", "PAIR_RESULT"}};
    const auto record = sealing.seal_record(proto::control_record_type, json_payload(answer));
    [[maybe_unused]] auto ignored = write_all(socket, record);
    shutdown_sending(socket);
}

// Stores the new trust, unless the session was closed meanwhile: a revocation that arrived
// during the acceptance must not be undone by it. The Host lock orders the two.
bool remember_trust(Host& host, const ClientSession& session, const proto::PeerIdentity& peer,
                    Clock& clock) {
    std::lock_guard guard(host.mutex);
    if (session.closed())
        return false;
    add_trusted_client(host.state.trusted_clients, peer.device_id, peer.device_name,
                       peer.identity_key, clock);
    return true;
}

// Makes the session ready with its send thread and answers PAIR_RESULT "ok". Gives the end
// reason when the connection cannot go on.
std::optional<std::string> accept_connection(Host& host,
                                             const std::shared_ptr<ConnectionServices>& services,
                                             const std::shared_ptr<ClientSession>& session,
                                             const net::Socket& socket, proto::RecordCipher sealing,
                                             const proto::PeerIdentity& peer, bool newly_paired) {
    auto queue = session->open_send_queue();
    if (!queue)
        return "closed by host";
    host.session_ready->raise();
    auto send_socket = duplicate_socket(socket);
    if (!send_socket)
        return write_reason(send_socket.error());
    auto started = start_send_thread(services, session, std::move(*send_socket), std::move(sealing),
                                     std::move(*queue));
    if (!started)
        return write_reason(started.error());

    const nlohmann::json answer = {
        {"newlyPaired", newly_paired}, {"status", "ok"}, {"type", "PAIR_RESULT"}};
    session->queue_record(proto::control_record_type, json_payload(answer));
    if (newly_paired && !remember_trust(host, *session, peer, services->clock))
        return "closed by host";
    log_info(fmt::format("client connected: {} [{}]", log_safe(peer.device_name),
                         log_safe(peer.device_id)));
    notify_state_changed(host);
    return std::nullopt;
}

// ---- receive loop

std::string receive_loop(Host& host, const std::shared_ptr<ClientSession>& session,
                         SocketStream& stream, proto::RecordCipher& opening) {
    for (;;) {
        auto body = proto::read_frame(stream, proto::record_frame_limit);
        if (!body)
            return frame_reason(body.error());
        auto record = opening.open_record(*body);
        if (!record)
            return protocol_reason(record.error());
        if (record->type != proto::control_record_type)
            continue;
        auto control = parse_control(as_text(record->payload));
        if (!control) {
            return protocol_reason(
                proto::ProtocolError::malformed("control json: " + control.error().text()));
        }
        handle_control(host, session, std::move(*control));
        if (!session->ready)
            return "closed by host";
    }
}

} // namespace

std::string run_connection(Host& host, const std::shared_ptr<ConnectionServices>& services,
                           const std::shared_ptr<ClientSession>& session, const net::Socket& socket,
                           HandshakeTicket& ticket) {
    SocketStream stream(socket, services->clock);
    // One deadline for the whole handshake, so a peer cannot stretch it by trickling bytes.
    stream.set_deadline(services->clock.now() + services->handshake_timeout);
    auto handshake = run_handshake(host, *services, stream, socket);
    if (!handshake)
        return handshake.error();
    if (services->before_claiming_place)
        services->before_claiming_place();
    // A newcomer may have taken the place while the last frame came in: then the newcomer
    // keeps it, and this connection ends here, before any session starts.
    if (!ticket.claim())
        return std::string(place_lost_reason);

    const proto::PeerIdentity& peer = handshake->peer;
    const proto::Established& established = handshake->established;
    proto::RecordCipher opening(established.keys.c2s);
    proto::RecordCipher sealing(established.keys.s2c);
    session->set_identity(peer);

    const bool trusted = is_trusted(host, peer);
    if (!trusted) {
        log_info(fmt::format("pairing request from {} [{}] SAS {}", log_safe(peer.device_name),
                             log_safe(peer.device_id), established.sas));
        auto decision =
            await_pairing_approval(host, *services, *session, socket, peer, established.sas);
        if (!decision) {
            refuse_pairing(socket, sealing, decision.error());
            return decision.error();
        }
    }
    if (auto ended =
            accept_connection(host, services, session, socket, std::move(sealing), peer, !trusted))
        return *ended;
    stream.set_deadline(std::nullopt);
    return receive_loop(host, session, stream, opening);
}

void connection_thread(const std::shared_ptr<Host>& host,
                       const std::shared_ptr<ConnectionServices>& services,
                       const std::shared_ptr<ClientSession>& session, net::Socket socket,
                       HandshakeTicket ticket) {
    std::string reason = run_connection(*host, services, session, socket, ticket);
    if (ticket.lost_place())
        reason = place_lost_reason;
    ticket.release();
    end_connection(*host, *session, reason);
    // The socket closes last, when this frame goes.
}

void start_receive_thread(const std::shared_ptr<Host>& host, net::Socket socket,
                          const std::shared_ptr<ConnectionServices>& services) {
    set_connection_options(socket);
    const PeerAddress peer = peer_address_of(socket);
    auto ticket = admit(*services, peer, socket);
    if (!ticket)
        return;
    auto shutdown_handle = duplicate_socket(socket);
    if (!shutdown_handle)
        return;

    std::shared_ptr<ClientSession> session;
    {
        std::lock_guard guard(host->mutex);
        if (!host->state.listening)
            return;
        const std::uint64_t number = host->state.next_connection++;
        session = std::make_shared<ClientSession>(number, peer.text, std::move(*shutdown_handle),
                                                  peer.source);
        host->state.sessions.emplace(number, session);
    }

    const std::uint64_t number = session->connection_number;
    auto started = services->start_thread(
        fmt::format("nolt-recv-{}", number), [host, services, session, socket = std::move(socket),
                                              ticket = std::move(*ticket)]() mutable {
            connection_thread(host, services, session, std::move(socket), std::move(ticket));
        });
    if (started)
        return;
    // A session whose thread never ran would stay registered for ever.
    log_error(fmt::format("connection {}: cannot start its thread: {}", number, started.error()));
    std::lock_guard guard(host->mutex);
    host->state.sessions.erase(number);
}

ConnectionHandler make_connection_handler(std::shared_ptr<ConnectionServices> services) {
    return [services = std::move(services)](const std::shared_ptr<Host>& host, net::Socket socket) {
        start_receive_thread(host, std::move(socket), services);
    };
}

} // namespace nolt
