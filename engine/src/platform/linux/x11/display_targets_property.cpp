/*
 * Writes and reads the root-window text that maps driver targets to monitor names.
 * format_display_targets writes one line per entry. parse_display_targets splits the text at line
 * feeds and keeps each line that parse_line accepts. The monitor name is the whole rest of the
 * line after four numbers, so it may contain blanks but not a line feed.
 */
#include "platform/linux/x11/display_targets_property.h"

#include <fmt/format.h>

#include <charconv>
#include <optional>

namespace nolt::x11 {

namespace {

// The next blank-separated word; `rest` moves past it and one blank.
std::string_view next_word(std::string_view& rest) {
    const auto end = rest.find(' ');
    std::string_view word = rest.substr(0, end);
    // With no blank left, the word is the whole rest and rest becomes empty.
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    return word;
}

template <typename Number> std::optional<Number> parse_number(std::string_view word) {
    Number value{};
    auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
    // Rejects an empty word, trailing characters such as "12x", and values out of the type's
    // range.
    if (word.empty() || error != std::errc{} || end != word.data() + word.size())
        return std::nullopt;
    return value;
}

std::optional<DisplayTargetEntry> parse_line(std::string_view line) {
    auto low = parse_number<std::uint32_t>(next_word(line));
    // The high part is parsed as signed, so "-1" is accepted here but not in the other three
    // fields.
    auto high = parse_number<std::int32_t>(next_word(line));
    auto target = parse_number<std::uint32_t>(next_word(line));
    auto frequency = parse_number<std::uint32_t>(next_word(line));
    // An empty rest means no monitor name: "1 0 3 60" is skipped.
    if (!low || !high || !target || !frequency || line.empty())
        return std::nullopt;
    return DisplayTargetEntry{{*low, *high}, *target, *frequency, std::string(line)};
}

} // namespace

std::string format_display_targets(std::span<const DisplayTargetEntry> entries) {
    std::string text;
    for (const auto& entry : entries)
        text += fmt::format("{} {} {} {} {}\n", entry.adapter.low, entry.adapter.high,
                            entry.target_id, entry.frequency, entry.monitor_name);
    return text;
}

std::vector<DisplayTargetEntry> parse_display_targets(std::string_view text) {
    std::vector<DisplayTargetEntry> entries;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // An empty line, as between "\n\n", yields nothing because parse_line rejects it.
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (auto entry = parse_line(line))
            entries.push_back(std::move(*entry));
    }
    return entries;
}

} // namespace nolt::x11
