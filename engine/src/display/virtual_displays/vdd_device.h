#pragma once
// Finding and opening the SudoVDA driver's device: the first present interface of its class,
// then the protocol version check and the watchdog period.

#include "core/error.h"
#include "display/virtual_displays/vdd_protocol.h"
#include "platform/device_io.h"

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

namespace nolt::vdd {

inline constexpr std::string_view driver_missing_text =
    "the SudoVDA virtual display driver is not installed (see windows/README.md)";

// The path of the first present device interface of the driver, if any.
std::optional<std::string> find_vdd_device(DeviceIo& io);

struct OpenedDevice {
    std::shared_ptr<DeviceHandle> handle;
    ProtocolVersion version;
    std::uint32_t watchdog_seconds = 0; // 0 when the driver did not say
};

// Finds and opens the device and checks that it speaks our protocol; logs what it found.
std::expected<OpenedDevice, HostError> open_vdd_device(DeviceIo& io);

} // namespace nolt::vdd
