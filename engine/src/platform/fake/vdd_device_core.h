#pragma once
// The virtual display driver's side of its five control requests, for the in-process fake
// and the driver stand-in daemon: add (a monitor appears on the desktop after a delay), remove,
// watchdog period, ping and protocol version, with the same buffers as the real driver. When
// no ping (or add) came for a watchdog period, every monitor is dropped. Faults can be
// switched on: another protocol version, failing pings, adds or removes, a monitor that never
// appears. Pure: time is passed in; not thread-safe.

#include "platform/clock.h"
#include "platform/display_paths.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace nolt::fake {

struct VddVersion {
    std::uint8_t major = 0;
    std::uint8_t minor = 2;
    std::uint8_t patch = 0;
};

struct VddSettings {
    VddVersion version;
    std::uint32_t watchdog_seconds = 3; // 0: no watchdog
    bool fail_version_query = false;
    bool fail_watchdog_query = false;
    std::optional<std::uint32_t> fail_pings_after; // on each handle, later pings fail
    bool fail_add = false;
    bool fail_remove = false;
    bool never_attach = false;
    // Monitors of this width and height never appear (a mode the desktop cannot show).
    std::optional<std::pair<std::uint32_t, std::uint32_t>> never_attach_size;
    std::chrono::milliseconds attach_delay{0};
};

using MonitorGuid = std::array<std::uint8_t, 16>;

struct VddMonitor {
    MonitorGuid guid{}; // as the request carried it
    std::uint32_t target_id = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t refresh_rate = 0;
    std::string name; // the request's text fields, up to their first NUL
    std::string serial_number;
    Clock::MonoTime attach_at{};
    bool attached = false;
};

struct VddReply {
    int status = 0; // 0, or the errno value of the failure
    std::vector<std::uint8_t> output;
};

// What happened on the desktop since the last call.
struct VddChanges {
    std::vector<VddMonitor> attached;
    std::vector<VddMonitor> detached; // only monitors that had appeared
    bool watchdog_expired = false;
};

class VddDeviceCore {
  public:
    using MonoTime = Clock::MonoTime;

    VddDeviceCore(VddSettings settings, AdapterId adapter, MonoTime now);

    std::uint64_t open_handle();
    void close_handle(std::uint64_t handle);
    VddReply io_control(std::uint64_t handle, std::uint32_t code,
                        std::span<const std::uint8_t> input, std::size_t output_size, MonoTime now);
    // Monitors whose delay has passed appear; an expired watchdog drops them all.
    VddChanges advance(MonoTime now);
    // When advance() next has something to do.
    std::optional<MonoTime> next_deadline() const;

    const std::vector<VddMonitor>& monitors() const { return monitors_; }
    VddSettings& settings() { return settings_; }
    AdapterId adapter() const { return adapter_; }
    // Requests answered with success, by control code.
    std::uint64_t succeeded(std::uint32_t code) const;

  private:
    VddReply add(std::span<const std::uint8_t> input, std::size_t output_size, MonoTime now);
    VddReply remove(std::span<const std::uint8_t> input);
    VddReply ping(std::uint64_t handle, MonoTime now);
    bool attaches(const VddMonitor& monitor) const;

    VddSettings settings_;
    AdapterId adapter_;
    std::vector<VddMonitor> monitors_;
    std::vector<VddMonitor> pending_detached_;
    std::map<std::uint64_t, std::uint64_t> pings_by_handle_;
    std::map<std::uint32_t, std::uint64_t> succeeded_;
    MonoTime last_fed_;
    std::uint64_t next_handle_ = 1;
    std::uint32_t next_target_ = 0x100;
};

} // namespace nolt::fake
