#include "video/encoders/nal_units.h"

#include <algorithm>
#include <cstring>

namespace nolt {

std::vector<std::uint8_t> nal_unit_types(std::span<const std::uint8_t> bytes, Codec codec) {
    std::vector<std::uint8_t> types;
    const std::size_t length = bytes.size();
    std::size_t i = 0;
    while (i + 3 <= length) {
        // Jump to the next zero byte: picture data is long runs without one.
        const void* zero = std::memchr(bytes.data() + i, 0, length - 2 - i);
        if (zero == nullptr)
            break;
        i = static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - bytes.data());
        if (bytes[i + 1] != 0 || bytes[i + 2] != 1) {
            ++i;
            continue;
        }
        const std::size_t header = i + 3;
        if (header < length) {
            const std::uint8_t byte = bytes[header];
            types.push_back(codec == Codec::h264 ? byte & 0x1F : (byte >> 1) & 0x3F);
        }
        i = header;
    }
    return types;
}

bool has_parameter_sets(std::span<const std::uint8_t> types, Codec codec) {
    const auto has = [&](std::uint8_t type) {
        return std::ranges::find(types, type) != types.end();
    };
    if (codec == Codec::h264)
        return has(7) && has(8);
    return has(32) && has(33) && has(34);
}

bool is_keyframe_type(std::uint8_t type, Codec codec) {
    if (codec == Codec::h264)
        return type == 5;
    return type >= 16 && type <= 23;
}

} // namespace nolt
