#pragma once
// The page-side bridge script (bridge_script.js, compiled in).

#include <cstdint>
#include <span>
#include <string>

namespace noltbox {

std::span<const std::uint8_t> bridge_script_bytes();

inline std::string bridge_script() {
    const auto bytes = bridge_script_bytes();
    return std::string(bytes.begin(), bytes.end());
}

} // namespace noltbox
