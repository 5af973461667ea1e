/*
 * Builds the updater configuration from the application configuration's single endpoint and public
 * key plus the build-time installer kind. The #error stops any build that lacks that define.
 */
#include "config/compiled_config.h"

#include "config/app_config.h"

#if !defined(NOLT_INSTALLER_KIND)
#error "the build defines NOLT_INSTALLER_KIND"
#endif

namespace nolt::update {

UpdaterConfig compiled_updater_config() {
    const auto& updater = noltbox::application_config().updater;
    return UpdaterConfig{
        {std::string(updater.endpoint)}, std::string(updater.public_key), NOLT_INSTALLER_KIND};
}

} // namespace nolt::update
