#pragma once
// Building, starting and shutting down the Host.

#include "host/config.h"
#include "host/host.h"
#include "platform/data_protection.h"

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace nolt {

// What create_host wires into the Host; tests replace parts of it.
struct HostWiring {
    DataProtection* data_protection = nullptr; // the system's when null
    std::function<std::unique_ptr<VirtualDisplays>()> make_virtual_displays;
    std::shared_ptr<Advertiser> advertiser;
    ConnectionHandler connection_handler;
    SharedEncoderFactory encoder_factory; // the machine's encoder choice when null
};

// The machine's services: absent driver, the mDNS responder, connections closed at once.
HostWiring default_host_wiring();

// Creates the state directory and loads the identity, trusted headsets and displays.
std::expected<std::shared_ptr<Host>, std::string>
create_host(HostConfig config, HostWiring wiring = default_host_wiring());

// Re-adds stored virtual displays, binds the listener, advertises the engine and starts the
// accept thread; returns the bound port.
std::expected<std::uint16_t, std::string> start_host(const std::shared_ptr<Host>& host);

// Stops serving: new connections are closed at once, and everything active is closed.
// Nothing is written to the state directory.
void shutdown_host(Host& host);

} // namespace nolt
