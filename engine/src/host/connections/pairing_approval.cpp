#include "host/connections/pairing_approval.h"

#include "core/log.h"
#include "host/connections/socket.h"
#include "host/state_changes.h"

#include <fmt/format.h>

#include <chrono>

namespace nolt {

namespace {

using namespace std::chrono_literals;

constexpr auto decision_wait = 200ms;
constexpr auto peek_wait = 50ms;

// Replaces every request of the same device; their connections are refused with "denied"
// when their decision channel loses its sender.
void register_request(Host& host, PendingPairing request) {
    std::lock_guard guard(host.mutex);
    auto& pending = host.state.pending_pairings;
    std::erase_if(pending, [&](const PendingPairing& earlier) {
        return earlier.device_id == request.device_id;
    });
    pending.push_back(std::move(request));
}

void remove_requests_of(Host& host, std::uint64_t connection_number) {
    std::lock_guard guard(host.mutex);
    std::erase_if(host.state.pending_pairings, [&](const PendingPairing& request) {
        return request.connection_number == connection_number;
    });
}

PairingDecision wait_for_decision(Host& host, Receiver<bool>& decisions, const net::Socket& socket,
                                  Clock& clock) {
    const auto deadline = clock.now() + host.config.approval_timeout;
    for (;;) {
        std::optional<bool> decision;
        switch (decisions.recv_until(clock, clock.now() + decision_wait, decision)) {
        case RecvStatus::item:
            if (*decision)
                return {};
            return std::unexpected(std::string("denied by user"));
        case RecvStatus::closed:
            return std::unexpected(std::string("denied"));
        case RecvStatus::timeout:
            break;
        }
        if (clock.now() >= deadline)
            return std::unexpected(std::string("approval timed out"));
        // Whatever the headset sends meanwhile stays in the socket for the receive loop.
        if (peek_one_byte(socket, peek_wait) == PeekResult::closed)
            return std::unexpected(std::string("peer closed"));
    }
}

} // namespace

PairingDecision await_pairing_approval(Host& host, const ClientSession& session,
                                       const net::Socket& socket, const proto::PeerIdentity& peer,
                                       const std::string& sas, Clock& clock) {
    if (host.config.auto_approve) {
        log_info(
            fmt::format("auto-approving pairing for {} (SAS {})", log_safe(peer.device_name), sas));
        return {};
    }
    auto [sender, decisions] = make_channel<bool>();
    register_request(host, PendingPairing{
                               .decision = std::move(sender),
                               .device_id = peer.device_id,
                               .name = peer.device_name,
                               .identity_key = peer.identity_key,
                               .sas = sas,
                               .connection_number = session.connection_number,
                           });
    notify_state_changed(host);

    PairingDecision result = wait_for_decision(host, decisions, socket, clock);

    remove_requests_of(host, session.connection_number);
    notify_state_changed(host);
    return result;
}

} // namespace nolt
