#pragma once
// One control request over a device socket (SOCK_SEQPACKET, one packet each way):
//   request: control code (u32), output size (u32), the input bytes
//   reply:   status (u32: 0, or the errno value of the failure), the output bytes
// All numbers little-endian.

#include <cstddef>
#include <cstdint>

namespace nolt::device_socket {

inline constexpr std::size_t request_header_size = 8;
inline constexpr std::size_t reply_header_size = 4;
// Larger than any request or reply of the drivers spoken to this way.
inline constexpr std::size_t max_packet_size = 4096;

inline void put_u32(std::uint8_t* out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

inline std::uint32_t get_u32(const std::uint8_t* in) {
    return std::uint32_t{in[0]} | (std::uint32_t{in[1]} << 8) | (std::uint32_t{in[2]} << 16) |
           (std::uint32_t{in[3]} << 24);
}

} // namespace nolt::device_socket
