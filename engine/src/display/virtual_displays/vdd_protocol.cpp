/*
 * Builds and reads the byte buffers exchanged with the driver, with every integer little-endian
 * through put_u32 and get_u32. A display's monitor GUID is taken from a SHA-256 of a fixed salt
 * and the display id, so it stays the same across runs. add_request packs the size, rate, GUID,
 * name and serial into one request. Each parse function returns nothing when the reply is shorter
 * than it needs.
 */
#include "display/virtual_displays/vdd_protocol.h"

#include "crypto/sha256.h"

#include <fmt/format.h>

#include <algorithm>

namespace nolt::vdd {

namespace {

constexpr std::string_view guid_salt = "nolt-virtual-display";

// Writes the least significant byte first, so 0x11223344 becomes 44 33 22 11. The caller must have
// sized out to hold offset+4 bytes.
void put_u32(std::vector<std::uint8_t>& out, std::size_t offset, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out[offset + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint32_t get_u32(std::span<const std::uint8_t> in, std::size_t offset) {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value |= static_cast<std::uint32_t>(in[offset + static_cast<std::size_t>(i)]) << (8 * i);
    return value;
}

} // namespace

GuidParts monitor_guid(std::string_view display_id) {
    std::string input(guid_salt);
    input.append(display_id);
    const auto digest = crypto::sha256(crypto::as_bytes(input));
    GuidParts guid;
    // The first 16 digest bytes fill the GUID in order, read big-endian: digest bytes 12 34 56 78
    // give data1 0x12345678.
    guid.data1 = (std::uint32_t{digest[0]} << 24) | (std::uint32_t{digest[1]} << 16) |
                 (std::uint32_t{digest[2]} << 8) | digest[3];
    guid.data2 = static_cast<std::uint16_t>((digest[4] << 8) | digest[5]);
    guid.data3 = static_cast<std::uint16_t>((digest[6] << 8) | digest[7]);
    std::copy(digest.begin() + 8, digest.begin() + 16, guid.data4.begin());
    return guid;
}

GuidBytes guid_bytes(const GuidParts& guid) {
    GuidBytes bytes{};
    // Data1 to Data3 are written in reversed byte order, so data1 0x12345678 comes out as 78 56 34
    // 12, while data4 is copied unchanged.
    for (int i = 0; i < 4; ++i)
        bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(guid.data1 >> (8 * i));
    bytes[4] = static_cast<std::uint8_t>(guid.data2);
    bytes[5] = static_cast<std::uint8_t>(guid.data2 >> 8);
    bytes[6] = static_cast<std::uint8_t>(guid.data3);
    bytes[7] = static_cast<std::uint8_t>(guid.data3 >> 8);
    std::copy(guid.data4.begin(), guid.data4.end(), bytes.begin() + 8);
    return bytes;
}

std::string monitor_name(std::uint32_t serial) {
    return fmt::format("XR Display {}", serial);
}

std::string monitor_serial_number(std::uint32_t serial) {
    return fmt::format("NOLT{:06}", serial);
}

std::array<std::uint8_t, text_field_size> text_field(std::string_view text) {
    std::array<std::uint8_t, text_field_size> field{};
    std::size_t used = 0;
    // Bytes of 128 and up are dropped, not replaced, and copying stops after 13 kept bytes, so
    // index 13 is always NUL. For example, serial 42 gives "XR Display 42", which is exactly 13
    // bytes.
    for (unsigned char c : text) {
        if (used == text_field_size - 1)
            break;
        if (c >= 128)
            continue;
        field[used++] = c;
    }
    return field;
}

std::vector<std::uint8_t> add_request(const StoredDisplay& display) {
    // The 56 bytes are laid out as width at 0, height at 4, rate at 8, the 16-byte GUID at 12, the
    // 14-byte name at 28 and the 14-byte serial at 42, which ends exactly at 56.
    std::vector<std::uint8_t> request(add_request_size, 0);
    put_u32(request, 0, static_cast<std::uint32_t>(display.width));
    put_u32(request, 4, static_cast<std::uint32_t>(display.height));
    put_u32(request, 8, static_cast<std::uint32_t>(display.fps));
    const GuidBytes guid = guid_bytes(monitor_guid(display.display_id));
    std::copy(guid.begin(), guid.end(), request.begin() + 12);
    const auto name = text_field(monitor_name(display.serial));
    std::copy(name.begin(), name.end(), request.begin() + 28);
    const auto serial = text_field(monitor_serial_number(display.serial));
    std::copy(serial.begin(), serial.end(), request.begin() + 42);
    return request;
}

std::optional<MonitorTarget> parse_add_reply(std::span<const std::uint8_t> reply) {
    if (reply.size() < add_reply_size)
        return std::nullopt;
    return MonitorTarget{
        .adapter_low = get_u32(reply, 0),
        .adapter_high = static_cast<std::int32_t>(get_u32(reply, 4)),
        .target_id = get_u32(reply, 8),
    };
}

std::optional<ProtocolVersion> parse_version(std::span<const std::uint8_t> reply) {
    if (reply.size() < version_reply_size)
        return std::nullopt;
    return ProtocolVersion{reply[0], reply[1], reply[2]};
}

std::optional<std::uint32_t> parse_watchdog_period(std::span<const std::uint8_t> reply) {
    if (reply.size() < 4)
        return std::nullopt;
    return get_u32(reply, 0);
}

bool version_accepted(const ProtocolVersion& version) {
    return version.major == 0 && version.minor >= 2;
}

std::chrono::milliseconds ping_interval(std::uint32_t watchdog_seconds) {
    // A zero period counts as one second. For example, 0 or 1 s gives 333 ms, 2 s gives 666 ms,
    // and 3 s or more gives 1000 ms.
    const std::uint64_t seconds = std::max<std::uint64_t>(watchdog_seconds, 1);
    return std::chrono::milliseconds(std::min<std::uint64_t>(seconds * 1000 / 3, 1000));
}

} // namespace nolt::vdd
