#pragma once
// Standard Base64 (alphabet with '+' and '/', padded with '='), decoded strictly: a text has
// exactly one encoding, so equal keys always give equal texts.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace nolt {

std::string base64_encode(std::span<const std::uint8_t> bytes);

// Rejects a length that is not a multiple of four, characters outside the alphabet (including
// white space and the URL-safe '-' and '_'), misplaced or missing padding, and non-zero bits
// after the last encoded byte. The error is a short description.
std::expected<std::vector<std::uint8_t>, std::string> base64_decode(std::string_view text);

} // namespace nolt
