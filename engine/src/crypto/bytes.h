#pragma once
// Byte buffers as the crypto and protocol code passes them around.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace nolt::crypto {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

inline ByteView as_bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Constant-time comparison of two equally long secrets; false when the lengths differ.
bool equal_secret(ByteView a, ByteView b);

} // namespace nolt::crypto
