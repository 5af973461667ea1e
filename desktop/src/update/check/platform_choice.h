#pragma once
// Which entry of a per-platform manifest fits this program.

#include "check/updater_settings.h"
#include "manifest/release_manifest.h"

#include <expected>
#include <string>
#include <vector>

namespace nolt::update {

// "{target}-{arch}-{kind}" when the installer kind is known, then "{target}-{arch}".
std::vector<std::string> platform_keys(const UpdaterSettings& settings);

// The download address and signature for this program: the top-level ones of a single-release
// manifest, else the first entry of platform_keys that "platforms" holds. Fails with
// "None of the fallback platforms `["a", "b"]` were found in the response `platforms` object".
std::expected<PlatformEntry, std::string> choose_platform_entry(const ReleaseManifest& manifest,
                                                                const UpdaterSettings& settings);

} // namespace nolt::update
