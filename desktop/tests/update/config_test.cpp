#include "check/updater_settings.h"
#include "config/compiled_config.h"
#include "minisign/minisign_files.h"

#include <gtest/gtest.h>

namespace nolt::update {
namespace {

// The values this build was configured with must be usable: a wrong cache value would only
// show when the first update check fails in the field.
TEST(CompiledConfig, EndpointAndKeyAreUsable) {
    const UpdaterConfig config = compiled_updater_config();
    ASSERT_EQ(config.endpoints.size(), 1u);
    EXPECT_TRUE(config.endpoints[0].starts_with("https://"));
    EXPECT_TRUE(config.endpoints[0].ends_with("/updates/windows.json"));
    EXPECT_EQ(config.public_key.size(), 152u);
    auto key = decode_public_key(config.public_key);
    EXPECT_TRUE(key) << key.error();
    EXPECT_TRUE(make_updater_settings(config, ProgramInfo{"Kivo", "0.2.0", {}}));
}

} // namespace
} // namespace nolt::update
