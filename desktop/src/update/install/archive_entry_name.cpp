/*
 * Splits an archive entry name on '/' and '\' and checks each component against Windows naming
 * rules, returning the kept components or a refusal text that quotes the whole name. The two
 * helpers test a single component, and check_archive_entry_name runs them only on components that
 * survive the empty and "." filter.
 */
#include "install/archive_entry_name.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace nolt::update {

namespace {

bool is_reserved_device(std::string_view component) {
    // The device test looks only at the part before the first dot, so "con.txt" gives "con";
    // without a dot, find returns npos and the whole component is used.
    std::string base(component.substr(0, component.find('.')));
    // Trailing blanks are dropped from that part, so "NUL .log" is also refused as NUL.
    while (!base.empty() && base.back() == ' ')
        base.pop_back();
    std::transform(base.begin(), base.end(), base.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    static constexpr std::array<std::string_view, 4> plain{"CON", "PRN", "AUX", "NUL"};
    if (std::find(plain.begin(), plain.end(), base) != plain.end())
        return true;
    // Only a single digit 1-9 counts, so "COM0" and "COM10" pass while "lpt3.txt" is refused.
    return base.size() == 4 && (base.starts_with("COM") || base.starts_with("LPT")) &&
           base[3] >= '1' && base[3] <= '9';
}

bool has_forbidden_character(std::string_view component) {
    return std::any_of(component.begin(), component.end(), [](char c) {
        // Bytes below 0x20 are control characters; the cast keeps bytes of 0x80 and above, which
        // are negative as char, from matching.
        return static_cast<unsigned char>(c) < 0x20 ||
               std::string_view("<>:\"|?*").find(c) != std::string_view::npos;
    });
}

} // namespace

std::expected<std::vector<std::string>, std::string>
check_archive_entry_name(std::string_view name) {
    auto refuse = [name](std::string_view why) {
        return std::unexpected("invalid entry name `" + std::string(name) +
                               "` in the archive: " + std::string(why));
    };
    if (name.starts_with('/') || name.starts_with('\\'))
        return refuse("absolute path");
    // Catches forms like "C:foo" as well as "C:\foo", which the separator test alone would not.
    if (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0])))
        return refuse("drive letter");
    std::vector<std::string> components;
    std::size_t start = 0;
    // Using <= lets a name ending in a separator yield one last empty component, which is then
    // dropped; the loop always ends through the break once no separator is left, so "a//b/" gives
    // {"a", "b"}.
    while (start <= name.size()) {
        const std::size_t end = name.find_first_of("/\\", start);
        const std::string_view component = name.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start);
        // ".." is tested before the filter that drops empty and "." components, so it is refused
        // wherever it appears.
        if (component == "..")
            return refuse("leads outside the folder");
        if (!component.empty() && component != ".") {
            if (has_forbidden_character(component))
                return refuse("character not allowed in a file name");
            if (component.back() == '.' || component.back() == ' ')
                return refuse("ends with a dot or a blank");
            if (is_reserved_device(component))
                return refuse("reserved device name");
            components.emplace_back(component);
        }
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    // A name made only of separators and dots, such as "./", leaves nothing and is refused here.
    if (components.empty())
        return refuse("empty name");
    return components;
}

} // namespace nolt::update
