#pragma once
// The shapes record data must have for the types the responder reads. A record whose data does
// not fit its type says nothing about any name: the reader drops it.

#include <cstdint>
#include <optional>
#include <span>

namespace nolt::mdns {

// The exact data size of a type whose data is fixed (A: 4 bytes, AAAA: 16); none for others.
std::optional<std::size_t> fixed_data_size(std::uint16_t type);

// One or more character strings, each a length byte and that many bytes, filling the data.
bool valid_txt_data(std::span<const std::uint8_t> data);

// NSEC type bit maps: blocks of window number, bitmap length (1 to 32) and bitmap, windows in
// ascending order without repeats, filling the data.
bool valid_type_bitmaps(std::span<const std::uint8_t> data);

} // namespace nolt::mdns
