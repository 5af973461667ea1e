#include "platform/linux/x11/monitor_naming.h"

#include <fmt/format.h>

namespace nolt {

namespace {

constexpr std::string_view device_prefix = "\\\\.\\DISPLAY";

// Decimal digits after the prefix, with one leading plus allowed; the same form that a
// physical display id is read from.
bool has_device_form(std::string_view name) {
    if (name.size() <= device_prefix.size() || !name.starts_with(device_prefix))
        return false;
    std::string_view rest = name.substr(device_prefix.size());
    if (rest.front() == '+')
        rest.remove_prefix(1);
    if (rest.empty() || rest.size() > 10)
        return false;
    std::uint64_t value = 0;
    for (char c : rest) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value <= 0xFFFFFFFFu;
}

constexpr std::size_t edid_descriptor_offsets[] = {54, 72, 90, 108};
constexpr std::size_t edid_descriptor_size = 18;
constexpr std::uint8_t monitor_name_tag = 0xFC;

} // namespace

std::optional<std::string> monitor_device_name(std::string_view randr_name,
                                               std::optional<std::size_t> first_output_index) {
    if (has_device_form(randr_name))
        return std::string(randr_name);
    if (!first_output_index)
        return std::nullopt;
    return fmt::format("{}{}", device_prefix, *first_output_index + 1);
}

std::string edid_monitor_name(std::span<const std::uint8_t> edid) {
    for (std::size_t offset : edid_descriptor_offsets) {
        if (edid.size() < offset + edid_descriptor_size)
            break;
        auto block = edid.subspan(offset, edid_descriptor_size);
        // A display descriptor starts with three zero bytes, then its tag.
        if (block[0] != 0 || block[1] != 0 || block[2] != 0 || block[3] != monitor_name_tag)
            continue;
        std::string name;
        for (std::uint8_t byte : block.subspan(5)) {
            if (byte == '\n' || byte == 0)
                break;
            // EDID texts are ASCII; anything else would not survive as UTF-8 JSON text.
            name.push_back(byte >= 0x20 && byte < 0x7F ? static_cast<char>(byte) : '?');
        }
        while (!name.empty() && name.back() == ' ')
            name.pop_back();
        return name;
    }
    return "";
}

} // namespace nolt
