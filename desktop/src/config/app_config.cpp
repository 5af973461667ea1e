#include "config/app_config.h"

// The build sets both from its cache variables of the same names.
#if !defined(NOLT_UPDATE_ENDPOINT) || !defined(NOLT_UPDATE_PUBKEY)
#error "the build defines NOLT_UPDATE_ENDPOINT and NOLT_UPDATE_PUBKEY"
#endif

namespace noltbox {

namespace {

ApplicationConfig make_config() {
    ApplicationConfig config;
    config.content_security_policy = "default-src 'self'; style-src 'self' 'unsafe-inline'; "
                                     "img-src 'self' data:; connect-src ipc: http://ipc.localhost";
    config.updater.endpoint = NOLT_UPDATE_ENDPOINT;
    config.updater.public_key = NOLT_UPDATE_PUBKEY;
    return config;
}

} // namespace

const ApplicationConfig& application_config() {
    static const ApplicationConfig config = make_config();
    return config;
}

} // namespace noltbox
