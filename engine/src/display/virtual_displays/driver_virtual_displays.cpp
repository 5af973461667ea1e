#include "display/virtual_displays/driver_virtual_displays.h"

#include "core/log.h"
#include "display/virtual_displays/gdi_name.h"
#include "display/virtual_displays/vdd_device.h"

#include <fmt/format.h>

namespace nolt::vdd {

namespace {

constexpr int attach_tries = 30;
constexpr std::chrono::milliseconds attach_pause{100};
constexpr std::chrono::milliseconds reset_pause{300};
// How long a reset may keep its display's monitor away: the pause, the attach wait and some
// time for the driver's answers. The mark ends with the reset; this only bounds it.
constexpr auto reset_bound = reset_pause + attach_tries * attach_pause + std::chrono::seconds(1);

constexpr std::string_view not_attached_text =
    "the virtual display was added but Windows did not attach it to the desktop (check "
    "Settings > System > Display)";

} // namespace

DriverVirtualDisplays::DriverVirtualDisplays(VddEnvironment environment)
    : environment_(std::move(environment)) {}

std::expected<void, HostError> DriverVirtualDisplays::ensure_device() {
    // After a failed ping the old device and its monitors are given up; the driver's
    // watchdog has dropped the monitors or will.
    if (lost_->exchange(false)) {
        device_.reset();
        table_->clear();
    }
    if (device_)
        return {};
    auto opened = open_vdd_device(*environment_.device_io);
    if (!opened)
        return std::unexpected(opened.error());
    environment_.start_ping_thread(PingThreadArgs{
        .device = opened->handle,
        .lost = lost_,
        .interval = ping_interval(opened->watchdog_seconds),
    });
    device_ = std::move(opened->handle);
    return {};
}

std::optional<std::string> DriverVirtualDisplays::wait_for_attach(const MonitorTarget& target) {
    for (int attempt = 0; attempt < attach_tries; ++attempt) {
        if (auto name = gdi_name_for_target(*environment_.display_paths, target))
            return name;
        environment_.clock->sleep_for(attach_pause);
    }
    return std::nullopt;
}

// Only the size decides: a monitor of the right size keeps whatever refresh rate it has.
void DriverVirtualDisplays::apply_mode(const std::string& device_name,
                                       const StoredDisplay& display) {
    const auto width = static_cast<std::uint32_t>(display.width);
    const auto height = static_cast<std::uint32_t>(display.height);
    auto current = environment_.display_paths->current_mode(device_name);
    if (current && current->width == width && current->height == height)
        return;
    const DisplayMode wanted{width, height, static_cast<std::uint32_t>(display.fps)};
    const std::int32_t result = environment_.display_paths->change_mode(device_name, wanted);
    if (result == mode_change_successful)
        return;
    log_error(fmt::format("could not switch {} to {}x{}@{} (ChangeDisplaySettingsEx = {})",
                          log_safe(device_name), display.width, display.height, display.fps,
                          result));
}

std::expected<void, HostError>
DriverVirtualDisplays::add_virtual_display(const StoredDisplay& display) {
    if (auto ready = ensure_device(); !ready)
        return ready;
    if (table_->contains(display.display_id))
        return {};

    auto reply = device_->io_control(add_code, add_request(display), add_reply_size);
    std::optional<MonitorTarget> target;
    if (reply)
        target = parse_add_reply(*reply);
    if (!target) {
        const std::string reason =
            reply ? std::string("the reply is too short") : reply.error().text;
        return std::unexpected(HostError::internal(fmt::format(
            "SudoVDA could not add a {}x{} display: {}", display.width, display.height, reason)));
    }
    table_->insert(display.display_id, *target);

    auto device_name = wait_for_attach(*target);
    if (!device_name) {
        remove_virtual_display(display.display_id);
        return std::unexpected(HostError::internal(std::string(not_attached_text)));
    }
    apply_mode(*device_name, display);
    log_info(fmt::format("virtual display {} created: {} {}x{}@{}", log_safe(display.display_id),
                         log_safe(*device_name), display.width, display.height, display.fps));
    return {};
}

void DriverVirtualDisplays::remove_virtual_display(std::string_view display_id) {
    if (!table_->remove(display_id))
        return;
    if (!device_)
        return;
    const GuidBytes guid = guid_bytes(monitor_guid(display_id));
    auto removed = device_->io_control(remove_code, guid, 0);
    if (!removed)
        log_error(fmt::format("SudoVDA could not remove {}: {}", log_safe(display_id),
                              removed.error().text));
}

std::expected<void, HostError>
DriverVirtualDisplays::reset_virtual_display(const StoredDisplay& display) {
    if (!is_virtual_display_active(display.display_id))
        return std::unexpected(HostError::not_found("virtual display is not active"));
    // Captures of the display wait for the monitor to come back instead of ending.
    table_->mark_resetting(display.display_id, environment_.clock->now() + reset_bound);
    remove_virtual_display(display.display_id);
    environment_.clock->sleep_for(reset_pause);
    auto added = add_virtual_display(display);
    table_->clear_resetting(display.display_id);
    return added;
}

void DriverVirtualDisplays::remove_all_virtual_displays() {
    for (const auto& id : table_->display_ids())
        remove_virtual_display(id);
    // The ping thread ends at its next tick: its weak reference leads nowhere now.
    device_.reset();
}

bool DriverVirtualDisplays::is_virtual_display_active(std::string_view display_id) const {
    if (lost_->load())
        return false;
    return table_->contains(display_id);
}

bool DriverVirtualDisplays::is_virtual_display_resetting(std::string_view display_id) const {
    return table_->resetting(display_id, environment_.clock->now());
}

ResetMark DriverVirtualDisplays::hold_reset_mark(std::string_view display_id) {
    table_->mark_resetting(std::string(display_id), environment_.clock->now() + 2 * reset_bound);
    return ResetMark(
        [table = table_, id = std::string(display_id)] { table->clear_resetting(id); });
}

bool DriverVirtualDisplays::driver_usable() {
    if (device_ && !lost_->load())
        return true;
    return find_vdd_device(*environment_.device_io).has_value();
}

std::vector<VirtualDisplayTarget> DriverVirtualDisplays::display_list_snapshot() const {
    std::vector<VirtualDisplayTarget> targets;
    table_->for_each([&](const std::string& id, const MonitorTarget& target) {
        if (auto name = gdi_name_for_target(*environment_.display_paths, target))
            targets.push_back({id, std::move(*name)});
    });
    return targets;
}

} // namespace nolt::vdd
