#include "check/updater_settings.h"
#include "config/app_config.h"
#include "config/compiled_config.h"
#include "minisign/minisign_files.h"

#include <gtest/gtest.h>

#include <cctype>

namespace nolt::update {
namespace {

// The host of an https address, in lower case.
std::string host_of(std::string_view url) {
    url.remove_prefix(std::string_view("https://").size());
    std::string host(url.substr(0, url.find_first_of("/:?#")));
    for (char& c : host)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return host;
}

// Names that can never lead to somebody's server (RFC 2606, RFC 6761).
bool reserved_host(const std::string& host) {
    for (std::string_view domain : {".invalid", ".example", ".test", ".localhost", ".example.com",
                                    ".example.net", ".example.org"}) {
        if (host.ends_with(domain) || host == domain.substr(1))
            return true;
    }
    return false;
}

// The values this build was configured with must be usable: a wrong cache value would only
// show when the first update check fails in the field.
TEST(CompiledConfig, TheUpdaterReadsTheApplicationConfiguration) {
    const UpdaterConfig config = compiled_updater_config();
    const auto& application = noltbox::application_config().updater;
    ASSERT_EQ(config.endpoints.size(), 1u);
    EXPECT_EQ(config.endpoints[0], application.endpoint);
    EXPECT_EQ(config.public_key, application.public_key);
    EXPECT_TRUE(config.endpoints[0].starts_with("https://"));
    EXPECT_TRUE(config.endpoints[0].ends_with("/updates/windows.json"));
    EXPECT_TRUE(make_updater_settings(config, ProgramInfo{"Kivo", "0.2.0", {}}));
    // A key, when the build names one, is a whole minisign public key file.
    if (!config.public_key.empty()) {
        EXPECT_EQ(config.public_key.size(), 152u);
        auto key = decode_public_key(config.public_key);
        EXPECT_TRUE(key) << key.error();
    }
}

TEST(CompiledConfig, ABuildThatNamesNoEndpointAsksNobody) {
    EXPECT_TRUE(reserved_host(host_of(NOLT_UPDATE_DEFAULT_ENDPOINT)))
        << NOLT_UPDATE_DEFAULT_ENDPOINT;
    if (!NOLT_UPDATE_ENDPOINT_IS_DEFAULT)
        GTEST_SKIP() << "this build names its own endpoint";
    const UpdaterConfig config = compiled_updater_config();
    ASSERT_EQ(config.endpoints.size(), 1u);
    EXPECT_TRUE(reserved_host(host_of(config.endpoints[0]))) << config.endpoints[0];
    for (const char* host : {"updates.kivo.com", "example.co", "notexample.com", "invalid.org"})
        EXPECT_FALSE(reserved_host(host)) << host;
}

} // namespace
} // namespace nolt::update
