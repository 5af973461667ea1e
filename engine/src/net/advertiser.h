#pragma once
// The engine's mDNS/DNS-SD advertisement, behind an interface: the responder is its own work.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nolt {

struct ServiceDescription {
    std::string service_type;  // "_nolt._tcp.local."
    std::string instance_name; // the host name, unchanged
    std::string host_name;     // "nolt-{label}-{first 8 of host id}.local."
    std::uint16_t port = 0;
    std::vector<std::pair<std::string, std::string>> txt; // "v", "id", "name" in this order
};

// A registered service. Shutting down sends the goodbyes and waits, for a fraction of a second
// at most, until they have left: the process may end right after.
class Advertisement {
  public:
    virtual ~Advertisement() = default;
    virtual void shutdown() = 0;
};

class Advertiser {
  public:
    virtual ~Advertiser() = default;
    // Null without error when nothing was advertised.
    virtual std::expected<std::unique_ptr<Advertisement>, std::string>
    advertise(const ServiceDescription& service) = 0;
};

// Advertises nothing.
std::shared_ptr<Advertiser> no_advertiser();

// The engine's own mDNS responder on UDP 5353. A name DNS cannot carry (an empty label, a
// label over 63 bytes) fails here, before anything is sent.
std::shared_ptr<Advertiser> mdns_advertiser();

// The host name lowered to ASCII letters and digits, every other character one "-", hyphens
// trimmed at both ends.
std::string mdns_label(std::string_view host_name);

ServiceDescription describe_service(std::string_view host_name, std::string_view host_id,
                                    std::uint16_t port);

} // namespace nolt
