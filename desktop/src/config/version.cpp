/*
 * Parses semantic version strings strictly into three numbers plus optional pre-release and build
 * texts, and returns a message instead of a value on any deviation. The build part after the first
 * '+' is split off first. Then the pre-release after the first '-' of what remains is split off,
 * and only then the dotted numbers are read. As a result, dashes inside the build text never reach
 * the pre-release split.
 */
#include "config/version.h"

#include <charconv>

namespace noltbox {

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_identifier_char(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// A numeric part: digits only, no leading zero unless it is "0".
std::expected<std::uint64_t, std::string> parse_number(std::string_view part) {
    if (part.empty())
        return std::unexpected("empty version number");
    for (char c : part)
        if (!is_digit(c))
            return std::unexpected("version number is not a number: " + std::string(part));
    if (part.size() > 1 && part.front() == '0')
        return std::unexpected("version number has a leading zero: " + std::string(part));
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
    // from_chars reports out-of-range for values above the 64-bit maximum, such as
    // "18446744073709551616". Only digits reach this call, so overflow is the one failure left.
    if (error != std::errc{} || end != part.data() + part.size())
        return std::unexpected("version number is too large: " + std::string(part));
    return value;
}

// Dot-separated identifiers of [0-9A-Za-z-], none empty; numeric ones without leading zeros
// when `numeric_rule` holds (pre-release).
bool valid_identifiers(std::string_view text, bool numeric_rule) {
    if (text.empty())
        return false;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = text.find('.', start);
        const std::string_view id = text.substr(
            start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (id.empty())
            return false;
        bool all_digits = true;
        for (char c : id) {
            if (!is_identifier_char(c))
                return false;
            all_digits = all_digits && is_digit(c);
        }
        // Only the pre-release forbids ids like "01". In build text "001" passes, and mixed ids
        // like "0a" pass in both.
        if (numeric_rule && all_digits && id.size() > 1 && id.front() == '0')
            return false;
        if (dot == std::string_view::npos)
            return true;
        start = dot + 1;
    }
}

} // namespace

std::expected<SemanticVersion, std::string> parse_semantic_version(std::string_view text) {
    SemanticVersion version;
    std::string_view rest = text;
    if (const auto plus = rest.find('+'); plus != std::string_view::npos) {
        version.build = std::string(rest.substr(plus + 1));
        if (!valid_identifiers(version.build, false))
            return std::unexpected("invalid build text in version " + std::string(text));
        rest = rest.substr(0, plus);
    }
    // The dash is searched for only in the text left of '+'. So "1.2.3-rc.1" gives the pre-release
    // "rc.1", while a dash in the core, as in "1-2.3.4", cuts the core to "1" and fails the
    // three-number check.
    if (const auto dash = rest.find('-'); dash != std::string_view::npos) {
        version.pre_release = std::string(rest.substr(dash + 1));
        if (!valid_identifiers(version.pre_release, true))
            return std::unexpected("invalid pre-release in version " + std::string(text));
        rest = rest.substr(0, dash);
    }
    std::uint64_t* fields[] = {&version.major, &version.minor, &version.patch};
    for (std::size_t i = 0; i < 3; ++i) {
        const auto dot = rest.find('.');
        if ((i < 2) == (dot == std::string_view::npos))
            return std::unexpected("version must have three numbers: " + std::string(text));
        auto number = parse_number(rest.substr(0, dot));
        if (!number)
            return std::unexpected(number.error());
        *fields[i] = *number;
        rest = dot == std::string_view::npos ? std::string_view{} : rest.substr(dot + 1);
    }
    return version;
}

} // namespace noltbox
