/*
 * Blocks an untrusted headset's receive thread until the user answers its pairing request, the
 * approval timeout passes or the headset goes away. register_request applies PairingQueueBound
 * under the Host lock and puts the request in the pending list. wait_for_decision then alternates
 * short waits on the request's decision channel with a peek at the socket. Whatever the outcome,
 * the request is removed again by connection number and a state change is signalled. Auto-approve
 * skips all of it.
 */
#include "host/connections/pairing_approval.h"

#include "core/log.h"
#include "host/connections/pairing_queue_bound.h"
#include "host/connections/socket.h"
#include "host/state_changes.h"

#include <fmt/format.h>

#include <chrono>

namespace nolt {

namespace {

using namespace std::chrono_literals;

// Each wait on the channel lasts at most this long, so the deadline and the socket are checked
// again every 200 ms plus the 50 ms peek.
constexpr auto decision_wait = 200ms;
constexpr auto peek_wait = 50ms;

// Replaces every request of the same device; their connections are refused with "denied"
// when their decision channel loses its sender. A request over the bound changes nothing.
PairingQueueBound::Verdict register_request(Host& host, PendingPairing request) {
    std::lock_guard guard(host.mutex);
    auto& pending = host.state.pending_pairings;
    const auto verdict = PairingQueueBound::judge(pending, request.source, request.device_id);
    if (verdict != PairingQueueBound::Verdict::admitted)
        return verdict;
    std::erase_if(pending, [&](const PendingPairing& earlier) {
        return earlier.device_id == request.device_id;
    });
    // After the erase this is the device's only request, so respond_pairing's first match for this
    // device id is this request.
    pending.push_back(std::move(request));
    return verdict;
}

void log_refusal(ConnectionServices& services, const std::string& source,
                 PairingQueueBound::Verdict verdict) {
    if (!services.pairing_refusal_log.should_log(source))
        return;
    log_info(fmt::format("refusing pairing requests from {}: {} (logged at most once a minute)",
                         log_safe(source), PairingQueueBound::reason(verdict)));
}

void remove_requests_of(Host& host, std::uint64_t connection_number) {
    std::lock_guard guard(host.mutex);
    std::erase_if(host.state.pending_pairings, [&](const PendingPairing& request) {
        return request.connection_number == connection_number;
    });
}

PairingDecision wait_for_decision(Host& host, Receiver<bool>& decisions, const net::Socket& socket,
                                  Clock& clock) {
    // One deadline for the whole wait that the slices do not extend. With an approval_timeout of
    // 60 s and up to 250 ms per pass (200 ms wait plus 50 ms peek), the loop runs about 240 times.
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
        // Checked only after a slice timed out, so an answer already waiting on the channel counts
        // even past the deadline.
        if (clock.now() >= deadline)
            return std::unexpected(std::string("approval timed out"));
        // Whatever the headset sends meanwhile stays in the socket for the receive loop.
        if (peek_one_byte(socket, peek_wait) == PeekResult::closed)
            return std::unexpected(std::string("peer closed"));
    }
}

} // namespace

PairingDecision await_pairing_approval(Host& host, ConnectionServices& services,
                                       const ClientSession& session, const net::Socket& socket,
                                       const proto::PeerIdentity& peer, const std::string& sas) {
    // Nothing is registered or shown; the caller then treats the headset as newly paired and
    // stores its trust.
    if (host.config.auto_approve) {
        log_info(
            fmt::format("auto-approving pairing for {} (SAS {})", log_safe(peer.device_name), sas));
        return {};
    }
    auto [sender, decisions] = make_channel<bool>();
    const auto verdict = register_request(host, PendingPairing{
                                                    .decision = std::move(sender),
                                                    .device_id = peer.device_id,
                                                    .name = peer.device_name,
                                                    .identity_key = peer.identity_key,
                                                    .sas = sas,
                                                    .connection_number = session.connection_number,
                                                    .source = session.source_address,
                                                });
    // A refused request was never registered, so there is nothing to remove and no state change to
    // signal.
    if (verdict != PairingQueueBound::Verdict::admitted) {
        log_refusal(services, session.source_address, verdict);
        return std::unexpected(std::string("denied"));
    }
    notify_state_changed(host);

    PairingDecision result = wait_for_decision(host, decisions, socket, services.clock);

    // Removal goes by connection number, not device id, so a newer request of the same device that
    // replaced this one stays pending.
    remove_requests_of(host, session.connection_number);
    notify_state_changed(host);
    return result;
}

} // namespace nolt
