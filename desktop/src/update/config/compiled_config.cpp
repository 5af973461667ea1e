#include "config/compiled_config.h"

#if !defined(NOLT_UPDATE_ENDPOINT) || !defined(NOLT_UPDATE_PUBKEY) || !defined(NOLT_INSTALLER_KIND)
#error "the build defines NOLT_UPDATE_ENDPOINT, NOLT_UPDATE_PUBKEY and NOLT_INSTALLER_KIND"
#endif

namespace nolt::update {

UpdaterConfig compiled_updater_config() {
    return UpdaterConfig{{NOLT_UPDATE_ENDPOINT}, NOLT_UPDATE_PUBKEY, NOLT_INSTALLER_KIND};
}

} // namespace nolt::update
