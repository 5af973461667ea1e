#pragma once
// Everything about the running server that changes; guarded by the Host lock.

#include "display/display_services.h"
#include "display/virtual_displays.h"
#include "host/connections/client_session.h"
#include "host/connections/pending_pairing.h"
#include "net/advertiser.h"
#include "state/topology_store.h"
#include "state/trusted_clients.h"
#include "video/stream/handle.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace nolt {

// The host's display services. The cursor lookup cache and the marker thread join them
// with the cursor follower and the alignment markers.
struct PlatformServices {
    // Shared with the capture sources of virtual displays, which look their monitor up
    // without the Host lock.
    std::shared_ptr<VirtualDisplays> virtual_displays;
    // Monitors, markers, arrangement and the cursor lookup cache.
    DisplayServices display = system_display_services();
};

// Sessions, streams and their owners join this state with the connection and stream work.
struct HostState {
    std::optional<std::uint64_t> markers_owner;
    TrustedClientStore trusted_clients;
    TopologyStore topology;
    std::vector<PendingPairing> pending_pairings; // oldest first
    // Every connection from its registration to its end, by connection number.
    std::map<std::uint64_t, std::shared_ptr<ClientSession>> sessions;
    std::optional<std::string> last_cursor_display;
    PlatformServices services;
    std::unique_ptr<Advertisement> advertisement;
    std::set<std::string> failed_displays;                // virtual displays whose last add failed
    std::map<std::uint32_t, StreamHandle> streams;        // every running stream
    std::map<std::uint32_t, std::uint64_t> stream_owners; // stream id -> connection number
    std::uint64_t next_connection = 1;
    std::uint64_t markers_generation = 0;
    std::uint32_t next_stream_id = 1;
    std::uint16_t port = 0; // the port actually bound
    bool listening = false;
};

} // namespace nolt
