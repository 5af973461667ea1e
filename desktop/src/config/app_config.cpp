#include "config/app_config.h"

namespace noltbox {

namespace {

ApplicationConfig make_config() {
    ApplicationConfig config;
    config.content_security_policy = "default-src 'self'; style-src 'self' 'unsafe-inline'; "
                                     "img-src 'self' data:; connect-src ipc: http://ipc.localhost";
    config.updater.endpoint = "https://updates.tolbrin.example/updates/windows.json";
    config.updater.public_key = "";
    return config;
}

} // namespace

const ApplicationConfig& application_config() {
    static const ApplicationConfig config = make_config();
    return config;
}

} // namespace noltbox
