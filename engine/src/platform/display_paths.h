#pragma once
// The desktop's active display paths (which adapter output shows which desktop source), the
// source names behind them, and the current and new mode of a display device: the calls that
// tie a monitor a driver created to the device name the rest of the desktop knows it by.

#include "platform/device_io.h"

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nolt {

// The locally unique identifier of a display adapter.
struct AdapterId {
    std::uint32_t low = 0;
    std::int32_t high = 0;
    friend bool operator==(const AdapterId&, const AdapterId&) = default;
};

// One active path: a desktop source shown on an adapter's target.
struct DisplayPath {
    AdapterId source_adapter;
    std::uint32_t source_id = 0;
    AdapterId target_adapter;
    std::uint32_t target_id = 0;
};

struct DisplayMode {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t frequency = 0;
};

// Results of a mode change, as the system numbers them.
inline constexpr std::int32_t mode_change_successful = 0;
inline constexpr std::int32_t mode_change_failed = -1;
inline constexpr std::int32_t mode_change_bad_mode = -2;

class DisplayPaths {
  public:
    virtual ~DisplayPaths() = default;
    virtual std::expected<std::vector<DisplayPath>, SystemError> active_paths() = 0;
    // The device name of a source ("\\.\DISPLAY{n}").
    virtual std::expected<std::string, SystemError> source_device_name(AdapterId adapter,
                                                                       std::uint32_t source_id) = 0;
    // The mode the device shows now; absent when it cannot be read.
    virtual std::optional<DisplayMode> current_mode(std::string_view device_name) = 0;
    // Sets width, height and frequency and keeps them for the next start; the system's result.
    virtual std::int32_t change_mode(std::string_view device_name, const DisplayMode& mode) = 0;
};

// This machine's display paths.
std::shared_ptr<DisplayPaths> system_display_paths();

} // namespace nolt
