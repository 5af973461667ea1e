/*
 * Validates the compiled configuration and joins it with the running program's information into
 * the settings an update works with. It also builds the User-Agent from the version text.
 */
#include "check/updater_settings.h"

#include <cctype>

namespace nolt::update {

namespace {

bool has_https_scheme(std::string_view endpoint) {
    constexpr std::string_view scheme = "https://";
    if (endpoint.size() < scheme.size())
        return false;
    for (std::size_t i = 0; i < scheme.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(endpoint[i])) != scheme[i])
            return false;
    }
    return true;
}

} // namespace

std::expected<UpdaterSettings, std::string> make_updater_settings(const UpdaterConfig& config,
                                                                  const ProgramInfo& program) {
    // The checks run in order: an empty list, then each endpoint, then the version. The first
    // failure is returned.
    if (config.endpoints.empty())
        return std::unexpected(std::string(no_endpoints_text));
    for (const auto& endpoint : config.endpoints) {
        if (!has_https_scheme(endpoint))
            return std::unexpected(std::string(insecure_endpoint_text));
    }
    auto version = parse_version(program.current_version);
    if (!version)
        return std::unexpected(version.error());

    UpdaterSettings settings;
    settings.endpoints = config.endpoints;
    settings.public_key = config.public_key;
    settings.current_version = std::move(*version);
    settings.current_version_text = program.current_version;
    // An empty kind becomes "unknown", which makes platform_keys leave out the kind-specific key.
    // Target, arch, headers, mode and relaunch keep the struct's defaults.
    settings.installer_kind = config.installer_kind.empty() ? "unknown" : config.installer_kind;
    settings.program_arguments = program.arguments;
    settings.app_name = program.app_name;
    return settings;
}

std::string updater_user_agent(const UpdaterSettings& settings) {
    return "noltbox-updater/" + settings.current_version_text;
}

} // namespace nolt::update
