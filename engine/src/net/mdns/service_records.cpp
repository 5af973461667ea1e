/*
 * Turns a service description into validated names and the DNS records published for it on one
 * network interface. check_service checks each name's labels and wire size and packs the TXT
 * properties into ServiceNames. The record builders then derive the PTR, SRV, TXT,
 * service-enumeration PTR and A/AAAA records from those names and the interface's addresses, with
 * each record's matching key filled in once. negative_record builds an NSEC listing the types a
 * name has, and the numbering helpers make a renamed label that still fits in one label.
 */
#include "net/mdns/service_records.h"

#include <fmt/format.h>

namespace nolt::mdns {

namespace {

// Parsed on first use only; every call returns the same object.
const DnsName& service_enumeration_name() {
    static const DnsName name = DnsName::from_dotted("_services._dns-sd._udp.local.");
    return name;
}

// Checks run in order (empty name, then each label's emptiness and length, then total wire size),
// and only the first failure is reported, prefixed with `what`.
std::expected<void, std::string> check_name(const DnsName& name, std::string_view what) {
    if (name.labels.empty())
        return std::unexpected(fmt::format("{} is empty", what));
    for (const auto& label : name.labels) {
        if (label.empty())
            return std::unexpected(fmt::format("{} has an empty label", what));
        if (label.size() > max_label_bytes)
            return std::unexpected(
                fmt::format("{} has a label longer than {} bytes", what, max_label_bytes));
    }
    if (name.wire_size() > max_name_wire_bytes)
        return std::unexpected(
            fmt::format("{} is longer than {} bytes", what, max_name_wire_bytes));
    return {};
}

// PTR rdata is nothing but the target name as append_name writes it.
std::vector<std::uint8_t> ptr_data(const DnsName& target) {
    std::vector<std::uint8_t> out;
    append_name(out, target);
    return out;
}

// Priority and weight are both zero, then the port big-endian, then the host name; port 8080
// (0x1F90) gives the bytes 0x1F, 0x90.
std::vector<std::uint8_t> srv_data(const ServiceNames& names) {
    std::vector<std::uint8_t> out = {0,
                                     0,
                                     0,
                                     0,
                                     static_cast<std::uint8_t>(names.port >> 8),
                                     static_cast<std::uint8_t>(names.port)};
    append_name(out, names.host);
    return out;
}

// Steps back from `limit` past continuation bytes (10xxxxxx) so the cut falls before a lead byte;
// for "é" (0xC3 0xA9) with limit 1, byte 1 is a continuation, so 0 is returned and nothing is
// kept.
std::size_t utf8_cut(const std::string& text, std::size_t limit) {
    if (text.size() <= limit)
        return text.size();
    std::size_t at = limit;
    while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80)
        --at;
    return at;
}

// Fills in the keys once, so matching a query compares ready strings.
std::vector<PublishedRecord> keyed(std::vector<PublishedRecord> records) {
    for (auto& published : records)
        published.key = record_key(published.record);
    return records;
}

} // namespace

// Only the name's ASCII letters are lowercased, so names match case-insensitively while type,
// class and rdata must match byte for byte; TTL and cache-flush are left out, so the same record
// with another TTL gets the same key.
std::string record_key(const ResourceRecord& record) {
    std::string key;
    for (const auto& label : record.name.labels) {
        key.push_back(static_cast<char>(label.size()));
        for (char c : label)
            key.push_back((c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c);
    }
    key.push_back(0);
    key.push_back(static_cast<char>(record.type >> 8));
    key.push_back(static_cast<char>(record.type));
    key.push_back(static_cast<char>(record.klass >> 8));
    key.push_back(static_cast<char>(record.klass));
    key.append(record.rdata.begin(), record.rdata.end());
    return key;
}

// The instance stays a single label even if it contains dots, placed before the service type's
// labels.
DnsName ServiceNames::instance_name() const {
    DnsName name;
    name.labels.push_back(instance);
    name.labels.insert(name.labels.end(), service_type.labels.begin(), service_type.labels.end());
    return name;
}

// The instance is checked as the full instance name, so its label limit and the total wire size
// both apply.
std::expected<ServiceNames, std::string> check_service(const ServiceDescription& description) {
    ServiceNames names;
    names.instance = description.instance_name;
    names.service_type = DnsName::from_dotted(description.service_type);
    names.host = DnsName::from_dotted(description.host_name);
    names.port = description.port;
    if (auto checked = check_name(names.service_type, "service type"); !checked)
        return std::unexpected(checked.error());
    if (auto checked = check_name(names.instance_name(), "instance name"); !checked)
        return std::unexpected(checked.error());
    if (auto checked = check_name(names.host, "host name"); !checked)
        return std::unexpected(checked.error());
    for (const auto& [key, value] : description.txt) {
        const std::string entry = key + "=" + value;
        // Each entry is prefixed by one length byte, so it can hold at most 255 bytes.
        if (entry.size() > 255)
            return std::unexpected(
                fmt::format("TXT property \"{}\" is longer than 255 bytes", key));
        names.txt_rdata.push_back(static_cast<std::uint8_t>(entry.size()));
        names.txt_rdata.insert(names.txt_rdata.end(), entry.begin(), entry.end());
    }
    // With no properties the rdata is one zero-length string rather than empty.
    if (names.txt_rdata.empty())
        names.txt_rdata.push_back(0);
    return names;
}

// With types 1 and 28, byte 0 gets 0x40 and byte 3 gets 0x08 (0x80 >> 28 % 8), giving a 4-byte
// bitmap 40 00 00 08; no types gives a zero-length window.
PublishedRecord negative_record(const DnsName& name, const std::vector<std::uint16_t>& types,
                                std::uint32_t ttl) {
    // Next name: the name itself; then one bitmap window (types 0-255) of the types present.
    std::vector<std::uint8_t> rdata;
    append_name(rdata, name);
    std::vector<std::uint8_t> bitmap;
    for (std::uint16_t type : types) {
        // Only window 0 is written, so types above 255 cannot be listed.
        if (type > 255)
            continue;
        // The bitmap grows only up to the highest byte in use, so it never ends in zero bytes.
        if (bitmap.size() <= type / 8u)
            bitmap.resize(type / 8u + 1, 0);
        bitmap[type / 8u] |= static_cast<std::uint8_t>(0x80 >> (type % 8));
    }
    rdata.push_back(0);
    rdata.push_back(static_cast<std::uint8_t>(bitmap.size()));
    rdata.insert(rdata.end(), bitmap.begin(), bitmap.end());
    PublishedRecord published{.record = {.name = name,
                                         .type = rr_type::nsec,
                                         .klass = class_in,
                                         .cache_flush = true,
                                         .ttl = ttl,
                                         .rdata = std::move(rdata)},
                              .unique = true,
                              .key = {}};
    published.key = record_key(published.record);
    return published;
}

// One A or AAAA per interface address, taking the first 4 or 16 bytes of the address by its
// family.
std::vector<PublishedRecord> address_records(const ServiceNames& names,
                                             const NetworkInterface& interface) {
    std::vector<PublishedRecord> records;
    for (const auto& address : interface.addresses) {
        const bool v4 = address.family == Family::ipv4;
        records.push_back(
            {.record = {.name = names.host,
                        .type = v4 ? rr_type::a : rr_type::aaaa,
                        .klass = class_in,
                        .cache_flush = true,
                        .ttl = host_record_ttl,
                        .rdata = std::vector<std::uint8_t>(address.bytes.begin(),
                                                           address.bytes.begin() + (v4 ? 4 : 16))},
             .unique = true,
             .key = {}});
    }
    return keyed(std::move(records));
}

// The PTRs are shared records (not unique, no cache-flush), while SRV and TXT are unique to this
// instance.
std::vector<PublishedRecord> service_records(const ServiceNames& names,
                                             const NetworkInterface& interface) {
    const DnsName instance = names.instance_name();
    std::vector<PublishedRecord> records = {
        {.record = {.name = names.service_type,
                    .type = rr_type::ptr,
                    .klass = class_in,
                    .cache_flush = false,
                    .ttl = other_record_ttl,
                    .rdata = ptr_data(instance)},
         .unique = false,
         .key = {}},
        {.record = {.name = instance,
                    .type = rr_type::srv,
                    .klass = class_in,
                    .cache_flush = true,
                    .ttl = host_record_ttl,
                    .rdata = srv_data(names)},
         .unique = true,
         .key = {}},
        {.record = {.name = instance,
                    .type = rr_type::txt,
                    .klass = class_in,
                    .cache_flush = true,
                    .ttl = other_record_ttl,
                    .rdata = names.txt_rdata},
         .unique = true,
         .key = {}},
        {.record = {.name = service_enumeration_name(),
                    .type = rr_type::ptr,
                    .klass = class_in,
                    .cache_flush = false,
                    .ttl = other_record_ttl,
                    .rdata = ptr_data(names.service_type)},
         .unique = false,
         .key = {}},
    };
    // Address records arrive already keyed, so only these four need keys here.
    records = keyed(std::move(records));
    auto addresses = address_records(names, interface);
    records.insert(records.end(), addresses.begin(), addresses.end());
    return records;
}

// The base is cut at a UTF-8 boundary so base plus suffix fits one label; for number 2 the suffix
// " (2)" takes 4 bytes, leaving max_label_bytes - 4 for the base.
std::string numbered_instance(const std::string& base, int number) {
    const std::string suffix = fmt::format(" ({})", number);
    return base.substr(0, utf8_cut(base, max_label_bytes - suffix.size())) + suffix;
}

// Same cut as numbered_instance, with a "-n" suffix instead.
std::string numbered_host_label(const std::string& base, int number) {
    const std::string suffix = fmt::format("-{}", number);
    return base.substr(0, utf8_cut(base, max_label_bytes - suffix.size())) + suffix;
}

} // namespace nolt::mdns
