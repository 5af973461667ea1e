#pragma once
// What one update check, download and installation work with: the compiled-in configuration
// (endpoints, signing key, installer kind) joined with what the running program knows of
// itself (name, version, arguments). Set up afresh for every check.

#include "manifest/url.h"
#include "platform/http_client.h"
#include "version/semver.h"

#include <expected>
#include <string>
#include <vector>

namespace nolt::update {

// Fixed when the program is built; nothing at run time changes it.
struct UpdaterConfig {
    std::vector<std::string> endpoints;
    std::string public_key;     // Base64 of the whole minisign public key file
    std::string installer_kind; // the packaging marker: "nsis", "msi", ... or "unknown"
};

// What the running program says of itself.
struct ProgramInfo {
    std::string app_name;               // the product name, for the installer's folder
    std::string current_version;        // the application's version text
    std::vector<std::string> arguments; // as started, the program path first
};

enum class InstallMode { basic_ui, quiet, passive };

struct UpdaterSettings {
    std::vector<std::string> endpoints; // each https
    std::string public_key;
    Version current_version;
    std::string current_version_text;
    std::string target = "windows";
    std::string arch = "x86_64";
    std::string installer_kind = "unknown";
    std::vector<HttpHeader> headers; // the program adds none of its own
    InstallMode install_mode = InstallMode::passive;
    std::vector<std::string> installer_arguments; // none
    bool relaunch = true;
    std::vector<std::string> program_arguments;
    std::string app_name;
};

inline constexpr std::string_view no_endpoints_text = "Updater does not have any endpoints set.";
inline constexpr std::string_view insecure_endpoint_text =
    "The configured updater endpoint must use a secure protocol like `https`.";

// Fails with no_endpoints_text, insecure_endpoint_text (an endpoint whose scheme is not https
// or that does not parse) or the version parser's reason.
std::expected<UpdaterSettings, std::string> make_updater_settings(const UpdaterConfig& config,
                                                                  const ProgramInfo& program);

// "noltbox-updater/{version}", the User-Agent of every request.
std::string updater_user_agent(const UpdaterSettings& settings);

} // namespace nolt::update
