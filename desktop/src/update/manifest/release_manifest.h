#pragma once
// The release manifest that an update endpoint answers with, read with the strict JSON reader:
//   {"version": "v0.3.0", "notes": "...", "pub_date": "2024-01-15T12:00:00Z",
//    "platforms": {"windows-x86_64": {"url": "https://...", "signature": "..."}}}
// or the single-release form with "url" and "signature" at the top level. "name" is accepted
// in place of "version" and counts as the same key.

#include "manifest/rfc3339.h"
#include "version/semver.h"

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nolt::update {

struct PlatformEntry {
    std::string url; // an absolute URL
    std::string signature;

    bool operator==(const PlatformEntry&) const = default;
};

struct ReleaseManifest {
    Version version; // leading 'v' characters removed before parsing
    std::optional<std::string> notes;
    std::optional<DateTime> pub_date;
    // In the order written; keys are unique.
    std::optional<std::vector<std::pair<std::string, PlatformEntry>>> platforms;
    std::optional<std::string> url; // single-release form
    std::optional<std::string> signature;
};

// Only a syntax check: the text is one well-formed JSON value. The error is the reader's text
// with its position.
std::expected<void, std::string> check_json_text(std::string_view text);

// Reads a manifest from JSON text. The errors are the texts the update check reports:
// "missing field `version`", "duplicate field `version`", a type or version reason,
// "invalid value for `pub_date`: ...", "the `url` field was not set on the updater response",
// "the `signature` field was not set on the updater response".
std::expected<ReleaseManifest, std::string> read_release_manifest(std::string_view text);

} // namespace nolt::update
