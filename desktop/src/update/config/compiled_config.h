#pragma once
// The updater's configuration as the program was built with it: the endpoint
// (NOLT_UPDATE_ENDPOINT), the update-signing public key (NOLT_UPDATE_PUBKEY, the Base64 of the
// whole minisign public key file) and the packaging marker (NOLT_INSTALLER_KIND). Nothing at
// run time changes it.

#include "check/updater_settings.h"

namespace nolt::update {

UpdaterConfig compiled_updater_config();

} // namespace nolt::update
