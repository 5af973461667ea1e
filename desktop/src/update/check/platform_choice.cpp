/*
 * Picks the download address and signature for this program from a release manifest. It tries the
 * platform keys from most to least specific, and the same keys make up the failure message when
 * none match.
 */
#include "check/platform_choice.h"

namespace nolt::update {

std::vector<std::string> platform_keys(const UpdaterSettings& settings) {
    const std::string base = settings.target + "-" + settings.arch;
    std::vector<std::string> keys;
    // With target "windows", arch "x86_64" and kind "nsis", the keys are "windows-x86_64-nsis"
    // then "windows-x86_64". With kind "unknown", only the second key is tried.
    if (settings.installer_kind != "unknown")
        keys.push_back(base + "-" + settings.installer_kind);
    keys.push_back(base);
    return keys;
}

std::expected<PlatformEntry, std::string> choose_platform_entry(const ReleaseManifest& manifest,
                                                                const UpdaterSettings& settings) {
    if (!manifest.platforms) {
        // The manifest reader guarantees both in the single-release form.
        return PlatformEntry{manifest.url.value_or(""), manifest.signature.value_or("")};
    }
    const auto keys = platform_keys(settings);
    // The keys form the outer loop, so the order of the keys decides the match, not the order of
    // the names in "platforms".
    for (const auto& key : keys) {
        for (const auto& [name, entry] : *manifest.platforms) {
            if (name == key)
                return entry;
        }
    }
    // Builds the quoted key list for the message, e.g. ["windows-x86_64-nsis", "windows-x86_64"].
    std::string list = "[";
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (i > 0)
            list += ", ";
        list += "\"" + keys[i] + "\"";
    }
    list += "]";
    return std::unexpected("None of the fallback platforms `" + list +
                           "` were found in the response `platforms` object");
}

} // namespace nolt::update
