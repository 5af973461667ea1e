#include "platform/encoder_transform.h"

#include <fmt/format.h>

#include <algorithm>

namespace nolt {

std::string transform_error_text(const TransformError& error) {
    if (error.message.empty())
        return fmt::format("0x{:08X}", error.hresult);
    return fmt::format("{} (0x{:08X})", error.message, error.hresult);
}

void MediaType::set(MediaAttribute key, MediaValue value) {
    auto found = std::find_if(entries_.begin(), entries_.end(),
                              [key](const auto& entry) { return entry.first == key; });
    if (found != entries_.end()) {
        found->second = std::move(value);
        return;
    }
    entries_.emplace_back(key, std::move(value));
}

const MediaValue* MediaType::find(MediaAttribute key) const {
    for (const auto& [entry_key, value] : entries_) {
        if (entry_key == key)
            return &value;
    }
    return nullptr;
}

std::optional<std::uint32_t> MediaType::uint32(MediaAttribute key) const {
    const MediaValue* value = find(key);
    if (value == nullptr || !std::holds_alternative<std::uint32_t>(*value))
        return std::nullopt;
    return std::get<std::uint32_t>(*value);
}

std::optional<std::uint64_t> MediaType::uint64(MediaAttribute key) const {
    const MediaValue* value = find(key);
    if (value == nullptr || !std::holds_alternative<std::uint64_t>(*value))
        return std::nullopt;
    return std::get<std::uint64_t>(*value);
}

std::optional<MediaSubtype> MediaType::subtype() const {
    const MediaValue* value = find(MediaAttribute::subtype);
    if (value == nullptr || !std::holds_alternative<MediaSubtype>(*value))
        return std::nullopt;
    return std::get<MediaSubtype>(*value);
}

const std::vector<std::uint8_t>* MediaType::blob(MediaAttribute key) const {
    const MediaValue* value = find(key);
    if (value == nullptr || !std::holds_alternative<std::vector<std::uint8_t>>(*value)) {
        return nullptr;
    }
    return &std::get<std::vector<std::uint8_t>>(*value);
}

Guid codec_property_guid(CodecProperty property) {
    switch (property) {
    case CodecProperty::rate_control_mode:
        return {0x1c0608e9, 0x370c, 0x4710, {0x8a, 0x58, 0xcb, 0x61, 0x81, 0xc4, 0x24, 0x23}};
    case CodecProperty::mean_bit_rate:
        return {0xf7222374, 0x2144, 0x4815, {0xb5, 0x50, 0xa3, 0x7f, 0x8e, 0x12, 0xee, 0x52}};
    case CodecProperty::low_latency_mode:
        return {0x9c27891a, 0xed7a, 0x40e1, {0x88, 0xe8, 0xb2, 0x27, 0x27, 0xa0, 0x24, 0xee}};
    case CodecProperty::b_picture_count:
        return {0x8d390aac, 0xdc5c, 0x4200, {0xb5, 0x7f, 0x81, 0x4d, 0x04, 0xba, 0xba, 0xb2}};
    case CodecProperty::gop_size:
        return {0x95f31b26, 0x95a4, 0x41aa, {0x93, 0x03, 0x24, 0x6a, 0x7f, 0xc6, 0xee, 0xf1}};
    case CodecProperty::h264_cabac_enable:
        return {0xee6cad62, 0xd305, 0x4248, {0xa5, 0x0e, 0xe1, 0xb2, 0x55, 0xf7, 0xca, 0xf8}};
    case CodecProperty::force_key_frame:
        return {0x398c1b98, 0x8353, 0x475a, {0x9e, 0xf2, 0x8f, 0x26, 0x5d, 0x26, 0x03, 0x45}};
    }
    return {};
}

} // namespace nolt
