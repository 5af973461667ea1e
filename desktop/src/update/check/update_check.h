#pragma once
// One update check: ask the endpoints for the release manifest, compare its version with the
// running one, and pick the download that fits this program.

#include "check/updater_settings.h"
#include "manifest/rfc3339.h"
#include "platform/http_client.h"

#include <cstddef>
#include <expected>
#include <optional>
#include <stop_token>
#include <string>

namespace nolt::update {

// A release newer than the running program.
struct AvailableUpdate {
    std::string version;         // normal form, without leading 'v'
    std::string current_version; // the running version's text
    std::optional<std::string> notes;
    std::optional<DateTime> date;
    std::string download_url;
    std::string signature; // Base64 of the minisign signature file
    UpdaterSettings settings;
};

// A manifest is small; a larger answer is refused rather than held in memory.
inline constexpr std::size_t manifest_size_limit = 4 * 1024 * 1024;

inline constexpr std::string_view no_valid_release_text =
    "Could not fetch a valid release JSON from the remote";

// No update (nullopt), a newer release, or the reason the check failed.
std::expected<std::optional<AvailableUpdate>, std::string>
run_update_check(const UpdaterSettings& settings, HttpClient& http, std::stop_token stop);

} // namespace nolt::update
