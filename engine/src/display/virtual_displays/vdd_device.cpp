/*
 * Locates the driver's device interface, opens it and checks it before handing it out.
 * open_vdd_device finds the device, opens it, queries the version and then queries the watchdog,
 * in that order. A missing driver or a refused version is reported as unsupported, and any other
 * failure as internal. Only the watchdog query may fail without failing the open; the period then
 * reads 0.
 */
#include "display/virtual_displays/vdd_device.h"

#include "core/log.h"

#include <fmt/format.h>

namespace nolt::vdd {

namespace {

std::expected<ProtocolVersion, HostError> query_version(DeviceHandle& device) {
    auto reply = device.io_control(version_code, {}, version_reply_size);
    if (!reply)
        return std::unexpected(HostError::internal(
            fmt::format("SudoVDA protocol version query failed: {}", reply.error().text)));
    auto version = parse_version(*reply);
    if (!version)
        return std::unexpected(
            HostError::internal("SudoVDA protocol version query failed: the reply is too short"));
    return *version;
}

// A failed query leaves the period at 0.
std::uint32_t query_watchdog(DeviceHandle& device) {
    auto reply = device.io_control(watchdog_code, {}, watchdog_reply_size);
    if (!reply)
        return 0;
    return parse_watchdog_period(*reply).value_or(0);
}

} // namespace

std::optional<std::string> find_vdd_device(DeviceIo& io) {
    auto size = io.interface_list_size(interface_class);
    // A size below 2 leaves no room for even a one-character path and its NUL.
    if (!size || *size < 2)
        return std::nullopt;
    auto list = io.interface_list(interface_class, *size);
    if (!list || list->empty() || list->front() == '\0')
        return std::nullopt;
    // The first string of the list, up to its NUL.
    return std::string(list->c_str());
}

std::expected<OpenedDevice, HostError> open_vdd_device(DeviceIo& io) {
    auto path = find_vdd_device(io);
    if (!path)
        return std::unexpected(HostError::unsupported(std::string(driver_missing_text)));
    auto opened = io.open_device(*path);
    if (!opened)
        return std::unexpected(HostError::internal(
            fmt::format("cannot open the SudoVDA device: {}", opened.error().text)));
    // The handle closes when this function returns early: a refused device is not kept.
    std::shared_ptr<DeviceHandle> device = std::move(*opened);

    auto version = query_version(*device);
    if (!version)
        return std::unexpected(version.error());
    // The version is checked before the watchdog query, so a device that speaks the wrong protocol
    // is never asked for its period.
    if (!version_accepted(*version))
        return std::unexpected(HostError::unsupported(
            fmt::format("unsupported SudoVDA protocol {}.{}.{} (this engine speaks 0.2)",
                        version->major, version->minor, version->patch)));

    // The result is not checked: a 0 still opens the device, and the log then shows "watchdog 0
    // s".
    const std::uint32_t watchdog = query_watchdog(*device);
    log_info(fmt::format("SudoVDA driver protocol {}.{}.{}, watchdog {} s", version->major,
                         version->minor, version->patch, watchdog));
    return OpenedDevice{std::move(device), *version, watchdog};
}

} // namespace nolt::vdd
