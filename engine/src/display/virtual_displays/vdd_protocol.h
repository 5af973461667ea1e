#pragma once
// The SudoVDA driver's control codes and buffers, and the values the engine derives for them:
// the monitor GUID of a display, the add request, the replies, the version rule and the ping
// interval. Pure: no device is touched here.

#include "core/records.h"
#include "platform/device_io.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace nolt::vdd {

inline constexpr std::uint32_t add_code = 0x222000;
inline constexpr std::uint32_t remove_code = 0x222004;
inline constexpr std::uint32_t watchdog_code = 0x22200C;
inline constexpr std::uint32_t ping_code = 0x222220;
inline constexpr std::uint32_t version_code = 0x2223FC;

inline constexpr std::size_t add_request_size = 56;
inline constexpr std::size_t add_reply_size = 12;
inline constexpr std::size_t remove_request_size = 16;
inline constexpr std::size_t watchdog_reply_size = 8;
inline constexpr std::size_t version_reply_size = 4;
inline constexpr std::size_t text_field_size = 14;

// {E5BCC234-1E0C-418A-A0D4-EF8B7501414D}
inline constexpr GuidParts interface_class{
    0xE5BCC234, 0x1E0C, 0x418A, {0xA0, 0xD4, 0xEF, 0x8B, 0x75, 0x01, 0x41, 0x4D}};

// A control code from device type 0x22, a function number, buffered transfer, any access.
constexpr std::uint32_t control_code(std::uint32_t function) {
    return (0x22u << 16) | (function << 2);
}

struct ProtocolVersion {
    std::uint8_t major = 0;
    std::uint8_t minor = 0;
    std::uint8_t patch = 0;
};

// What the driver returned for an added monitor.
struct MonitorTarget {
    std::uint32_t adapter_low = 0;
    std::int32_t adapter_high = 0;
    std::uint32_t target_id = 0;
    friend bool operator==(const MonitorTarget&, const MonitorTarget&) = default;
};

using GuidBytes = std::array<std::uint8_t, 16>;

// The same display id gives the same GUID in every process.
GuidParts monitor_guid(std::string_view display_id);
// The GUID in Windows memory layout (Data1 to Data3 little-endian).
GuidBytes guid_bytes(const GuidParts& guid);

// "XR Display {serial}" and "NOLT{serial:06}".
std::string monitor_name(std::uint32_t serial);
std::string monitor_serial_number(std::uint32_t serial);
// A 14-byte field: the ASCII characters of the text (bytes from 128 up skipped), at most 13,
// zero-filled.
std::array<std::uint8_t, text_field_size> text_field(std::string_view text);

std::vector<std::uint8_t> add_request(const StoredDisplay& display);

std::optional<MonitorTarget> parse_add_reply(std::span<const std::uint8_t> reply);
std::optional<ProtocolVersion> parse_version(std::span<const std::uint8_t> reply);
std::optional<std::uint32_t> parse_watchdog_period(std::span<const std::uint8_t> reply);

// The engine speaks protocol 0.2: 0.x with x >= 2.
bool version_accepted(const ProtocolVersion& version);

// A third of the watchdog period (at least one second's third), at most one second.
std::chrono::milliseconds ping_interval(std::uint32_t watchdog_seconds);

} // namespace nolt::vdd
