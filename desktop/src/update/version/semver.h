#pragma once
// Semantic Versioning 2.0.0 versions: strict parsing, the normal text form, and the order the
// updater uses to decide whether a release is newer. That order counts the build part too
// (1.0.0+2 is newer than 1.0.0+1), unlike the precedence of the standard, so releases that
// differ only in their build text still replace each other.

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace nolt::update {

struct Version {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre;   // dot-separated identifiers after '-'
    std::vector<std::string> build; // dot-separated identifiers after '+'

    // "1.2.3-rc.1+abc": the normal form, the way it was parsed.
    std::string text() const;

    bool operator==(const Version&) const = default;
};

// Parses a complete version text: no leading 'v', no blanks, numbers without leading zeros,
// non-empty identifiers of [0-9A-Za-z-], numeric pre-release identifiers without leading
// zeros. The error says what is wrong ("unexpected end of input while parsing minor version
// number").
std::expected<Version, std::string> parse_version(std::string_view text);

// Removes every leading 'v' (the manifests write "v1.2.3", sometimes "vv1.2.3").
std::string_view strip_leading_v(std::string_view text);

// The updater's order: major, minor, patch; then pre-release by precedence (none is highest);
// then build (none is lowest), identifiers compared like pre-release ones.
std::strong_ordering compare_versions(const Version& a, const Version& b);

} // namespace nolt::update
