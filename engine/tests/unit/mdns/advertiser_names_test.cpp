// A host name DNS cannot carry takes the advertisement's failure path before any socket opens.

#include "net/advertiser.h"

#include <gtest/gtest.h>

namespace nolt {
namespace {

TEST(MdnsAdvertiser, RefusesHostNamesDnsCannotCarry) {
    const std::string id = "1234abcd-0000-4000-8000-000000000000";
    // The label limit counts bytes, not characters: two bytes plus 62 make 64. A 50-byte instance
    // label passes its own check, yet the host label built from it goes past 63 bytes.
    const struct {
        std::string host_name;
        const char* error;
    } cases[] = {
        {"", "instance name has an empty label"},
        {std::string(64, 'x'), "instance name has a label longer than 63 bytes"},
        {"\xC3\xBC" + std::string(62, 'x'), "instance name has a label longer than 63 bytes"},
        {std::string(50, 'a'), "host name has a label longer than 63 bytes"},
    };
    // One advertiser takes every case in turn, and each refusal is checked on it.
    auto advertiser = mdns_advertiser();
    for (const auto& c : cases) {
        auto advertised = advertiser->advertise(describe_service(c.host_name, id, 47800));
        ASSERT_FALSE(advertised) << c.host_name;
        EXPECT_EQ(advertised.error(), c.error) << c.host_name;
    }
}

} // namespace
} // namespace nolt
