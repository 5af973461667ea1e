#pragma once
// A connection to the X server for RandR 1.5 monitors: reading, setting and deleting them, the
// screen size, and text properties of the root window. Plain types only, so callers outside
// this folder never see an X11 header. Not thread-safe: one session per thread, or a lock.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nolt::x11 {

struct RandrMonitor {
    std::string name;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t width_mm = 0;
    std::int32_t height_mm = 0;
    bool primary = false;
    std::vector<std::uint64_t> outputs;
};

struct ScreenSize {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t max_width = 0;
    std::int32_t max_height = 0;
    std::int32_t width_mm = 0;
    std::int32_t height_mm = 0;
};

class RandrSession {
  public:
    // The display that DISPLAY names; null without one, or when it lacks RandR 1.5.
    static std::unique_ptr<RandrSession> open();
    ~RandrSession();
    RandrSession(const RandrSession&) = delete;
    RandrSession& operator=(const RandrSession&) = delete;

    std::vector<RandrMonitor> monitors();
    // Adds the monitor, or replaces the one of the same name; true when the server took it.
    bool set_monitor(const RandrMonitor& monitor);
    void delete_monitor(std::string_view name);
    // The number of outputs the screen lists (unplugged ones too).
    int output_count();
    ScreenSize screen_size();
    bool set_screen_size(std::int32_t width, std::int32_t height);
    std::optional<std::string> root_text_property(std::string_view name);
    void set_root_text_property(std::string_view name, std::string_view text);
    // The socket of the connection, for waiting on server events.
    int connection_fd();
    // Reads and drops whatever the server sent; false when the connection is gone.
    bool drain_events();

  private:
    struct Impl;
    explicit RandrSession(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace nolt::x11
