#pragma once
// The updater's configuration as the program was built with it: the endpoint and the
// update-signing public key of the application configuration (config/app_config.h, from
// NOLT_UPDATE_ENDPOINT and NOLT_UPDATE_PUBKEY) and the packaging marker (NOLT_INSTALLER_KIND).
// Nothing at run time changes it.

#include "check/updater_settings.h"

namespace nolt::update {

UpdaterConfig compiled_updater_config();

} // namespace nolt::update
