#include "platform/fake/fake_vdd_system.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>

namespace nolt::fake {

class FakeVddHandle final : public DeviceHandle {
  public:
    FakeVddHandle(std::shared_ptr<FakeVddSystem> system, std::uint64_t handle)
        : system_(std::move(system)), handle_(handle) {}
    ~FakeVddHandle() override {
        std::lock_guard guard(system_->mutex_);
        system_->core_.close_handle(handle_);
        system_->open_handles_ -= 1;
    }

    std::expected<std::vector<std::uint8_t>, SystemError>
    io_control(std::uint32_t code, std::span<const std::uint8_t> input,
               std::size_t output_size) override {
        std::lock_guard guard(system_->mutex_);
        system_->advance_locked();
        VddReply reply =
            system_->core_.io_control(handle_, code, input, output_size, system_->clock_.now());
        if (reply.status != 0)
            return std::unexpected(
                SystemError{reply.status, fmt::format("driver error {}", reply.status)});
        return std::move(reply.output);
    }

  private:
    std::shared_ptr<FakeVddSystem> system_;
    std::uint64_t handle_;
};

FakeVddSystem::FakeVddSystem(VddSettings settings, Clock& clock)
    : clock_(clock), core_(settings, AdapterId{0xA0B1C2D3, 7}, clock.now()) {}

std::shared_ptr<FakeVddSystem> FakeVddSystem::create(VddSettings settings, Clock& clock) {
    return std::shared_ptr<FakeVddSystem>(new FakeVddSystem(settings, clock));
}

std::expected<std::uint32_t, SystemError> FakeVddSystem::interface_list_size(const GuidParts&) {
    std::lock_guard guard(mutex_);
    return installed ? static_cast<std::uint32_t>(device_path.size() + 2) : 1u;
}

std::expected<std::string, SystemError> FakeVddSystem::interface_list(const GuidParts&,
                                                                      std::uint32_t size) {
    std::lock_guard guard(mutex_);
    std::string list;
    if (installed) {
        list = device_path;
        list.push_back('\0');
    }
    list.push_back('\0');
    if (list.size() > size)
        return std::unexpected(SystemError{ERANGE, "buffer too small"});
    list.resize(size, '\0');
    return list;
}

std::expected<std::unique_ptr<DeviceHandle>, SystemError>
FakeVddSystem::open_device(std::string_view path) {
    std::lock_guard guard(mutex_);
    if (open_failure)
        return std::unexpected(*open_failure);
    if (!installed || path != device_path)
        return std::unexpected(SystemError{ENOENT, "The system cannot find the file specified."});
    open_handles_ += 1;
    return std::make_unique<FakeVddHandle>(shared_from_this(), core_.open_handle());
}

void FakeVddSystem::advance_locked() {
    VddChanges changes = core_.advance(clock_.now());
    for (const auto& monitor : changes.attached)
        display_numbers_.try_emplace(monitor.target_id, next_display_number_++);
}

std::string FakeVddSystem::device_name_locked(std::uint32_t target_id) {
    return fmt::format("\\\\.\\DISPLAY{}", display_numbers_.at(target_id));
}

std::expected<std::vector<DisplayPath>, SystemError> FakeVddSystem::active_paths() {
    std::lock_guard guard(mutex_);
    advance_locked();
    std::vector<DisplayPath> paths;
    for (const auto& monitor : core_.monitors()) {
        if (monitor.attached)
            paths.push_back(
                {core_.adapter(), monitor.target_id, core_.adapter(), monitor.target_id});
    }
    return paths;
}

std::expected<std::string, SystemError> FakeVddSystem::source_device_name(AdapterId adapter,
                                                                          std::uint32_t source) {
    std::lock_guard guard(mutex_);
    advance_locked();
    for (const auto& monitor : core_.monitors()) {
        if (monitor.attached && adapter == core_.adapter() && monitor.target_id == source)
            return device_name_locked(source);
    }
    return std::unexpected(SystemError{EINVAL, "The parameter is incorrect."});
}

std::optional<DisplayMode> FakeVddSystem::current_mode(std::string_view device_name) {
    std::lock_guard guard(mutex_);
    advance_locked();
    if (auto reported = reported_modes.find(device_name); reported != reported_modes.end())
        return reported->second;
    for (const auto& monitor : core_.monitors()) {
        if (monitor.attached && device_name_locked(monitor.target_id) == device_name)
            return DisplayMode{monitor.width, monitor.height, monitor.refresh_rate};
    }
    return std::nullopt;
}

std::int32_t FakeVddSystem::change_mode(std::string_view device_name, const DisplayMode& mode) {
    std::lock_guard guard(mutex_);
    mode_changes.push_back(
        fmt::format("{} {}x{}@{}", device_name, mode.width, mode.height, mode.frequency));
    if (change_result == mode_change_successful)
        reported_modes.insert_or_assign(std::string(device_name), mode);
    return change_result;
}

void FakeVddSystem::with_core(const std::function<void(VddDeviceCore&)>& action) {
    std::lock_guard guard(mutex_);
    advance_locked();
    action(core_);
}

std::vector<VddMonitor> FakeVddSystem::shown_monitors() {
    std::lock_guard guard(mutex_);
    advance_locked();
    std::vector<VddMonitor> shown;
    for (const auto& monitor : core_.monitors()) {
        if (monitor.attached)
            shown.push_back(monitor);
    }
    return shown;
}

int FakeVddSystem::open_handles() {
    std::lock_guard guard(mutex_);
    return open_handles_;
}

} // namespace nolt::fake
