#pragma once
// Reading the NAL unit types of an Annex B access unit.

#include "video/codec.h"

#include <cstdint>
#include <span>
#include <vector>

namespace nolt {

// The type of every NAL unit, in stream order. A start code is found by its last three
// bytes (00 00 01), so three- and four-byte start codes both count.
std::vector<std::uint8_t> nal_unit_types(std::span<const std::uint8_t> bytes, Codec codec);

// H.264: both SPS (7) and PPS (8); HEVC: VPS (32), SPS (33) and PPS (34).
bool has_parameter_sets(std::span<const std::uint8_t> types, Codec codec);

// H.264: IDR (5); HEVC: an IRAP picture (16 to 23).
bool is_keyframe_type(std::uint8_t type, Codec codec);

} // namespace nolt
