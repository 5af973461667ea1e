#pragma once
// DNS messages as mDNS uses them: names as label lists (an instance label may hold dots),
// resource data kept as uncompressed wire bytes so records compare byte for byte.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace nolt::mdns {

namespace rr_type {
constexpr std::uint16_t a = 1;
constexpr std::uint16_t ptr = 12;
constexpr std::uint16_t txt = 16;
constexpr std::uint16_t aaaa = 28;
constexpr std::uint16_t srv = 33;
constexpr std::uint16_t nsec = 47;
constexpr std::uint16_t any = 255;
} // namespace rr_type

constexpr std::uint16_t class_in = 1;
constexpr std::uint16_t class_any = 255;
// The top bit of a question's class asks for a unicast answer; of a record's, flushes caches.
constexpr std::uint16_t class_top_bit = 0x8000;

constexpr std::size_t max_label_bytes = 63;
constexpr std::size_t max_name_wire_bytes = 255;

struct DnsName {
    std::vector<std::string> labels;

    // Splits a dotted text ("_nolt._tcp.local."); no escapes.
    static DnsName from_dotted(std::string_view text);
    std::string dotted() const;
    // Bytes on the wire, uncompressed, with the terminating zero.
    std::size_t wire_size() const;
    // Names compare without regard to ASCII case.
    bool operator==(const DnsName& other) const;
};

void append_name(std::vector<std::uint8_t>& out, const DnsName& name);

struct Question {
    DnsName name;
    std::uint16_t type = 0;
    std::uint16_t klass = class_in;
    bool unicast_response = false;
};

struct ResourceRecord {
    DnsName name;
    std::uint16_t type = 0;
    std::uint16_t klass = class_in;
    bool cache_flush = false;
    std::uint32_t ttl = 0;
    std::vector<std::uint8_t> rdata; // names inside expanded
};

namespace flags {
constexpr std::uint16_t response = 0x8000;
constexpr std::uint16_t authoritative = 0x0400;
constexpr std::uint16_t truncated = 0x0200;
constexpr std::uint16_t opcode_mask = 0x7800;
} // namespace flags

struct Message {
    std::uint16_t id = 0;
    std::uint16_t flags = 0;
    std::vector<Question> questions;
    std::vector<ResourceRecord> answers;
    std::vector<ResourceRecord> authorities;
    std::vector<ResourceRecord> additionals;

    bool is_response() const { return (flags & flags::response) != 0; }
};

} // namespace nolt::mdns
