/*
 * Carries the user's pairing answers to waiting connections and withdraws trust, both under the
 * Host lock. respond_pairing only sends on the matching request's decision channel and leaves
 * removal to the waiting connection. revoke_client removes and saves the matching trusted entries
 * and closes every session whose identity key matches.
 */
#include "host/connections/pairing_operations.h"

#include "host/state_changes.h"
#include "state/trusted_clients.h"

#include <algorithm>

namespace nolt {

void respond_pairing(Host& host, std::string_view device_id, bool approve,
                     const std::optional<std::string>& sas) {
    std::lock_guard guard(host.mutex);
    auto& pending = host.state.pending_pairings;
    auto found = std::ranges::find_if(pending, [&](const PendingPairing& request) {
        return request.device_id == device_id && (!sas || request.sas == *sas);
    });
    // The waiting connection removes its own request.
    if (found != pending.end())
        found->decision.send(approve);
}

void revoke_client(Host& host, std::string_view identity_key) {
    {
        std::lock_guard guard(host.mutex);
        auto& store = host.state.trusted_clients;
        std::erase_if(store.entries, [&](const TrustedClient& client) {
            return client.identity_key == identity_key;
        });
        save_trusted_clients(store.path, store.entries);
        // Connected and still-waiting sessions of this key alike.
        for (auto& [number, session] : host.state.sessions) {
            // Closing under the Host lock orders this against remember_trust, which stores no
            // trust for a session already closed.
            if (session->has_identity_key(identity_key))
                session->close_session();
        }
    }
    notify_state_changed(host);
}

} // namespace nolt
