#pragma once
// Semantic version texts (major.minor.patch, optional -pre-release and +build), read strictly.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace noltbox {

struct SemanticVersion {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::string pre_release; // without the '-'
    std::string build;       // without the '+'
};

std::expected<SemanticVersion, std::string> parse_semantic_version(std::string_view text);

} // namespace noltbox
