#include "host/lifecycle.h"

#include "core/log.h"
#include "host/connections/connection.h"
#include "host/displays/cursor_follower.h"
#include "host/state_changes.h"
#include "host/streams/table.h"
#include "net/tcp_listener.h"
#include "platform/os_facts.h"
#include "state/file_io.h"
#include "video/encoders/selection_transform.h"

#include <fmt/format.h>

namespace nolt {

namespace {

// Until the connection work takes connections over, each one is closed at once.
void close_connection(const std::shared_ptr<Host>&, net::Socket connection) {
    log_debug("closing connection: connection handling is not available in this build");
    connection.close();
}

// Stored virtual displays come back at start; mirror and test displays need nothing.
void readd_virtual_displays(HostState& state) {
    const auto displays = state.topology.topology.displays;
    for (const auto& display : displays) {
        if (display.source_type != SourceType::virtual_display)
            continue;
        auto added = state.services.virtual_displays->add_virtual_display(display);
        if (added)
            continue;
        log_error(fmt::format("failed to restore display {}: {}", log_safe(display.display_id),
                              error_text(added.error())));
        state.failed_displays.insert(display.display_id);
    }
}

void advertise(Host& host) {
    auto service =
        describe_service(host.identity.host_name, host.identity.device_id, host.state.port);
    auto advertisement = host.advertiser->advertise(service);
    if (!advertisement) {
        log_error(fmt::format("mDNS advertisement failed: {}", advertisement.error()));
        return;
    }
    host.state.advertisement = std::move(*advertisement);
}

} // namespace

HostWiring default_host_wiring() {
    return HostWiring{
        .data_protection = &system_data_protection(),
        .make_virtual_displays = &new_virtual_displays,
        .advertiser = mdns_advertiser(),
        .connection_handler = make_connection_handler(),
        .encoder_factory = std::make_shared<const EncoderFactory>(encoder_factory()),
    };
}

std::expected<std::shared_ptr<Host>, std::string> create_host(HostConfig config,
                                                              HostWiring wiring) {
    if (auto created = state::create_private_directory(config.state_dir); !created) {
        return std::unexpected(
            fmt::format("cannot create {}: {}", config.state_dir.string(), created.error()));
    }
    DataProtection& protection =
        wiring.data_protection ? *wiring.data_protection : system_data_protection();
    auto identity =
        load_identity(config.state_dir, config.file_secrets, config.name_override, protection);
    if (!identity)
        return std::unexpected(identity.error());

    HostState state;
    state.trusted_clients = load_trusted_clients(config.state_dir);
    state.topology = load_topology(config.state_dir);
    platform_init();
    state.services.virtual_displays =
        wiring.make_virtual_displays ? wiring.make_virtual_displays() : new_virtual_displays();

    auto host = std::make_shared<Host>(std::move(config), std::move(*identity), std::move(state));
    host->self_ref = host;
    host->advertiser = wiring.advertiser ? wiring.advertiser : no_advertiser();
    host->connection_handler = wiring.connection_handler ? wiring.connection_handler
                                                         : ConnectionHandler(&close_connection);
    host->encoder_factory = wiring.encoder_factory
                                ? wiring.encoder_factory
                                : std::make_shared<const EncoderFactory>(encoder_factory());
    return host;
}

std::expected<std::uint16_t, std::string> start_host(const std::shared_ptr<Host>& host) {
    net::Socket listener;
    {
        std::lock_guard guard(host->mutex);
        if (host->config.restore)
            readd_virtual_displays(host->state);
        auto bound = net::open_listener(host->config.port);
        if (!bound)
            return std::unexpected(bound.error());
        listener = std::move(bound->socket);
        host->state.port = bound->port;
        host->state.listening = true;
        if (host->config.advertise)
            advertise(*host);
    }

    auto loop = net::AcceptLoop::start(std::move(listener), [host](net::Socket connection) {
        host->connection_handler(host, std::move(connection));
    });
    if (!loop)
        return std::unexpected(loop.error());
    host->accept_loop = std::move(*loop);
    start_cursor_follower(host);

    std::uint16_t port = 0;
    {
        std::lock_guard guard(host->mutex);
        port = host->state.port;
    }
    log_info(fmt::format("listening on port {} as \"{}\" [{}]", port,
                         log_safe(host->identity.host_name), log_safe(host->identity.device_id)));
    notify_state_changed(*host);
    return port;
}

void shutdown_host(Host& host) {
    std::lock_guard guard(host.mutex);
    HostState& state = host.state;
    // The accept thread keeps accepting and closes every new connection from now on.
    state.listening = false;
    host.session_ready->raise();
    // The goodbyes leave before this returns (a fraction of a second at most): the process
    // may end right after, and headsets would otherwise show this PC until the records expire.
    if (auto advertisement = std::move(state.advertisement))
        advertisement->shutdown();
    // Each connection thread removes its own session when it ends.
    for (auto& [number, session] : state.sessions)
        session->close_session();
    stop_all_streams(state);
    state.markers_owner.reset();
    state.markers_generation += 1;
    state.services.display.markers->close_markers();
    state.services.virtual_displays->remove_all_virtual_displays();
}

} // namespace nolt
