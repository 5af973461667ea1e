#include "net/advertiser.h"

#include <gtest/gtest.h>

namespace nolt {
namespace {

TEST(MdnsLabel, LowersLettersAndReplacesEverythingElse) {
    struct Case {
        const char* name;
        const char* label;
    };
    const Case cases[] = {
        {"Windows PC", "windows-pc"},
        {"My_Box", "my-box"},
        {"--Büro  PC--", "b-ro--pc"},
        {"Café", "caf"},
        {"日本のPC", "pc"},
        {"!!!", ""},
        {"", ""},
        {"a\xff"
         "b",
         "a-b"},
        {"DESKTOP-1A2B", "desktop-1a2b"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mdns_label(c.name), c.label) << c.name;
}

TEST(DescribeService, CarriesTheHostNameUnchangedAndTheShortId) {
    auto service = describe_service("Büro PC", "1234abcd-0000-4000-8000-000000000000", 47800);
    EXPECT_EQ(service.service_type, "_nolt._tcp.local.");
    EXPECT_EQ(service.instance_name, "Büro PC");
    EXPECT_EQ(service.host_name, "nolt-b-ro-pc-1234abcd.local.");
    EXPECT_EQ(service.port, 47800);
    using Txt = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(
        service.txt,
        (Txt{{"v", "1"}, {"id", "1234abcd-0000-4000-8000-000000000000"}, {"name", "Büro PC"}}));
    EXPECT_EQ(describe_service("***", "ab", 1).host_name, "nolt--ab.local.");
}

} // namespace
} // namespace nolt
