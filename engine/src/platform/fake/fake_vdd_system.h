#pragma once
// A machine with the virtual display driver for unit tests: the driver's device core behind
// the device interface calls, and a desktop whose display paths show the core's monitors once
// they appear (as "\\.\DISPLAY{n}", numbered from 2 in order of appearance). Time comes from
// the given clock; driver presence, opening and mode changes can be made to fail.

#include "platform/clock.h"
#include "platform/device_io.h"
#include "platform/display_paths.h"
#include "platform/fake/vdd_device_core.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace nolt::fake {

class FakeVddSystem final : public DeviceIo,
                            public DisplayPaths,
                            public std::enable_shared_from_this<FakeVddSystem> {
  public:
    static std::shared_ptr<FakeVddSystem> create(VddSettings settings, Clock& clock);

    // DeviceIo
    std::expected<std::uint32_t, SystemError> interface_list_size(const GuidParts& c) override;
    std::expected<std::string, SystemError> interface_list(const GuidParts& c,
                                                           std::uint32_t size) override;
    std::expected<std::unique_ptr<DeviceHandle>, SystemError>
    open_device(std::string_view path) override;

    // DisplayPaths
    std::expected<std::vector<DisplayPath>, SystemError> active_paths() override;
    std::expected<std::string, SystemError> source_device_name(AdapterId adapter,
                                                               std::uint32_t source_id) override;
    std::optional<DisplayMode> current_mode(std::string_view device_name) override;
    std::int32_t change_mode(std::string_view device_name, const DisplayMode& mode) override;

    // Runs `action` on the core under the system's lock.
    void with_core(const std::function<void(VddDeviceCore&)>& action);
    std::vector<VddMonitor> shown_monitors();
    int open_handles();

    static constexpr std::string_view device_path = "\\\\?\\ROOT#DISPLAY#0000#{vdd}";

    // Switches; set them before the code under test runs.
    bool installed = true;
    std::optional<SystemError> open_failure;
    std::int32_t change_result = mode_change_successful;
    std::map<std::string, DisplayMode, std::less<>> reported_modes; // overrides by name
    std::vector<std::string> mode_changes;                          // "name WxH@F"

  private:
    FakeVddSystem(VddSettings settings, Clock& clock);
    friend class FakeVddHandle;
    // Lets the core catch up with the clock; the lock is held.
    void advance_locked();
    std::string device_name_locked(std::uint32_t target_id);

    std::mutex mutex_;
    Clock& clock_;
    VddDeviceCore core_;
    std::map<std::uint32_t, std::uint32_t> display_numbers_; // target id -> n
    std::uint32_t next_display_number_ = 2;
    int open_handles_ = 0;
};

} // namespace nolt::fake
