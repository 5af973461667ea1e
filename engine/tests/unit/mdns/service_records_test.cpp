/*
 * Tests that check_service refuses service descriptions whose names or TXT properties DNS cannot
 * carry, returning a text that says why. They also test that service_records turns a checked
 * description and one interface into six records: the service-type pointer, SRV, TXT, the DNS-SD
 * enumeration pointer, then an A and an AAAA record for the interface's IPv4 and IPv6 addresses.
 * The description helper builds the shared valid input, and check_service's result is what
 * service_records takes. The numbered-name helpers append a counter and must stay within one
 * 63-byte label.
 */
#include "net/mdns/service_records.h"

#include <gtest/gtest.h>

namespace nolt::mdns {
namespace {

// A valid description: the host defaults to a name within every limit, so each case changes only
// the part under test.
ServiceDescription description(std::string instance, std::string host = "nolt-pc-1234abcd.local.") {
    return {.service_type = "_nolt._tcp.local.",
            .instance_name = std::move(instance),
            .host_name = std::move(host),
            .port = 47800,
            .txt = {{"v", "1"}, {"id", "1234abcd-0000"}, {"name", "PC"}}};
}

// A name DNS cannot carry never reaches the wire: it fails with a text saying why.
TEST(CheckService, RefusesNamesDnsCannotCarry) {
    // Limits are counted in bytes. Sixteen 0xFF bytes between 48 others make 64, one too many.
    // "nolt-" plus 50 plus "-1234abcd" is 64 bytes, and with 49 it is exactly 63.
    const struct {
        ServiceDescription description;
        const char* error; // empty: accepted
    } cases[] = {
        {description("Windows PC"), ""},
        {description(std::string(63, 'x')), ""},
        {description(""), "instance name has an empty label"},
        {description(std::string(64, 'x')), "instance name has a label longer than 63 bytes"},
        {description(std::string(32, 'x') + std::string(16, '\xFF') + std::string(16, 'y')),
         "instance name has a label longer than 63 bytes"},
        {description("PC", "nolt-" + std::string(50, 'a') + "-1234abcd.local."),
         "host name has a label longer than 63 bytes"},
        {description("PC", "nolt-" + std::string(49, 'a') + "-1234abcd.local."), ""},
        {description("PC", "nolt--1234abcd.local."), ""},
        {description("PC", "nolt-pc-12.4.local."), ""},
        {description("PC", "nolt-pc-1..local."), "host name has an empty label"},
        {[] {
             auto s = description("PC");
             // txt[1] is the "id" property, so "id=" plus 300 bytes passes the 255-byte limit of
             // one TXT string.
             s.txt[1].second = std::string(300, 'i');
             return s;
         }(),
         "TXT property \"id\" is longer than 255 bytes"},
    };
    for (const auto& c : cases) {
        auto checked = check_service(c.description);
        if (std::string(c.error).empty())
            EXPECT_TRUE(checked) << c.description.instance_name << " / " << c.description.host_name;
        else
            EXPECT_EQ(checked ? std::string("accepted") : checked.error(), c.error)
                << c.description.instance_name << " / " << c.description.host_name;
    }
}

TEST(ServiceRecords, PublishesPointersServiceTextAndTheInterfacesAddresses) {
    // The dot inside the instance name stays part of one label, as the expected labels show.
    auto names = check_service(description("Büro.PC"));
    ASSERT_TRUE(names);
    NetworkInterface interface {
        .index = 3, .name = "eth0", .addresses = {}
    };
    interface.addresses.push_back(
        {.family = Family::ipv4, .bytes = {10, 0, 0, 7}, .prefix_length = 24});
    interface.addresses.push_back(
        {.family = Family::ipv6, .bytes = {0xfe, 0x80, 15, 1}, .prefix_length = 64});
    auto records = service_records(*names, interface);
    ASSERT_EQ(records.size(), 6u);

    std::vector<std::uint8_t> instance;
    DnsName instance_name;
    instance_name.labels = {"Büro.PC", "_nolt", "_tcp", "local"};
    append_name(instance, instance_name);
    EXPECT_EQ(records[0].record.name.dotted(), "_nolt._tcp.local.");
    EXPECT_EQ(records[0].record.rdata, instance);
    // The shared pointer is not unique and lives 4500 s, while the unique SRV below sets
    // cache-flush and lives 120 s.
    EXPECT_FALSE(records[0].unique);
    EXPECT_EQ(records[0].record.ttl, 4500u);

    EXPECT_EQ(records[1].record.type, rr_type::srv);
    EXPECT_EQ(records[1].record.name.labels, instance_name.labels);
    // Priority 0, weight 0, then port 47800 big-endian as 0xBA 0xB8 (186 × 256 + 184).
    std::vector<std::uint8_t> srv = {0, 0, 0, 0, 0xBA, 0xB8};
    append_name(srv, DnsName::from_dotted("nolt-pc-1234abcd.local."));
    EXPECT_EQ(records[1].record.rdata, srv);
    EXPECT_TRUE(records[1].unique && records[1].record.cache_flush);
    EXPECT_EQ(records[1].record.ttl, 120u);

    // Each property is a length byte and "key=value": 3 for "v=1", 16 (0x10) for the id, 7 for
    // "name=PC".
    const std::string txt = "\x03v=1\x10id=1234abcd-0000\x07name=PC";
    EXPECT_EQ(records[2].record.rdata, std::vector<std::uint8_t>(txt.begin(), txt.end()));

    EXPECT_EQ(records[3].record.name.dotted(), "_services._dns-sd._udp.local.");
    EXPECT_EQ(records[4].record.type, rr_type::a);
    EXPECT_EQ(records[4].record.rdata, (std::vector<std::uint8_t>{10, 0, 0, 7}));
    EXPECT_EQ(records[5].record.type, rr_type::aaaa);
    // Only four address bytes were given, yet the record holds the full 16 of an IPv6 address.
    EXPECT_EQ(records[5].record.rdata.size(), 16u);
}

TEST(ServiceRecords, NumberedNamesStayWithinOneLabel) {
    EXPECT_EQ(numbered_instance("PC", 2), "PC (2)");
    EXPECT_EQ(numbered_host_label("nolt-pc-1234abcd", 3), "nolt-pc-1234abcd-3");
    // 31 two-byte characters: the cut falls between characters, never inside one.
    std::string wide;
    for (int i = 0; i < 31; ++i)
        wide += "ü";
    const std::string numbered = numbered_instance(wide, 12);
    EXPECT_LE(numbered.size(), 63u);
    // Thirty-one "ü" take 62 bytes. " (12)" needs 5, so 58 bytes remain, which is exactly 29 whole
    // characters, and the result fills 63.
    EXPECT_EQ(numbered, wide.substr(0, 58) + " (12)");
}

} // namespace
} // namespace nolt::mdns
