#pragma once
// The names and records the engine publishes for its one service, and the checks that keep a
// name DNS cannot carry from ever reaching the wire.

#include "net/mdns/dns_message.h"
#include "net/mdns/network_interface.h"

#include <cstdint>
#include <expected>
#include <string>
#include <utility>
#include <vector>

namespace nolt::mdns {

struct ServiceDescription {
    std::string service_type;  // "_nolt._tcp.local."
    std::string instance_name; // one label, may hold any UTF-8
    std::string host_name;     // dotted, e.g. "nolt-pc-1234abcd.local."
    std::uint16_t port = 0;
    std::vector<std::pair<std::string, std::string>> txt;
};

// What the responder publishes under; the instance label and the host's first label change
// when another device on the link already uses them.
struct ServiceNames {
    std::string instance;
    DnsName service_type;
    DnsName host;
    std::uint16_t port = 0;
    std::vector<std::uint8_t> txt_rdata;

    DnsName instance_name() const;
};

// Refuses an empty label, a label over 63 bytes, a name over 255 bytes and a TXT property over
// 255 bytes, with a text saying which.
std::expected<ServiceNames, std::string> check_service(const ServiceDescription& description);

constexpr std::uint32_t host_record_ttl = 120;   // SRV, A, AAAA
constexpr std::uint32_t other_record_ttl = 4500; // PTR, TXT

struct PublishedRecord {
    ResourceRecord record;
    bool unique = false; // only this responder may answer for its name
    std::string key;     // record_key(record)
};

// The key under which a record is rate limited and matched: its name in lower case, type,
// class and data.
std::string record_key(const ResourceRecord& record);

// Every record for one interface: the two pointers, SRV, TXT and that interface's addresses.
std::vector<PublishedRecord> service_records(const ServiceNames& names,
                                             const NetworkInterface& interface);

// The NSEC record that says which types `name` has (one of this responder's unique names):
// the answer for a type it lacks, e.g. AAAA on an interface without IPv6.
PublishedRecord negative_record(const DnsName& name, const std::vector<std::uint16_t>& types,
                                std::uint32_t ttl);

// The address records alone.
std::vector<PublishedRecord> address_records(const ServiceNames& names,
                                             const NetworkInterface& interface);

// "Name (2)", "Name (3)" ...: cut at a character boundary so the label stays within 63 bytes.
std::string numbered_instance(const std::string& base, int number);
// "nolt-pc-1234abcd-2" ...
std::string numbered_host_label(const std::string& base, int number);

} // namespace nolt::mdns
