#include "platform/fake/vdd_device_core.h"

#include <algorithm>
#include <cerrno>

namespace nolt::fake {

namespace {

// The driver's control codes: device type 0x22, buffered transfer, any access.
constexpr std::uint32_t ctl_code(std::uint32_t function) {
    return (0x22u << 16) | (function << 2);
}
constexpr std::uint32_t add_code = ctl_code(0x800);
constexpr std::uint32_t remove_code = ctl_code(0x801);
constexpr std::uint32_t watchdog_code = ctl_code(0x803);
constexpr std::uint32_t ping_code = ctl_code(0x888);
constexpr std::uint32_t version_code = ctl_code(0x8FF);

constexpr std::size_t add_input_size = 56;
constexpr std::size_t add_output_size = 12;

std::uint32_t read_u32(std::span<const std::uint8_t> in, std::size_t offset) {
    return std::uint32_t{in[offset]} | (std::uint32_t{in[offset + 1]} << 8) |
           (std::uint32_t{in[offset + 2]} << 16) | (std::uint32_t{in[offset + 3]} << 24);
}

void write_u32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

std::string text_field(std::span<const std::uint8_t> field) {
    std::string text;
    for (std::uint8_t c : field) {
        if (c == 0)
            break;
        text.push_back(static_cast<char>(c));
    }
    return text;
}

VddReply failure(int status) {
    return VddReply{status, {}};
}

} // namespace

VddDeviceCore::VddDeviceCore(VddSettings settings, AdapterId adapter, MonoTime now)
    : settings_(settings), adapter_(adapter), last_fed_(now) {}

std::uint64_t VddDeviceCore::open_handle() {
    const std::uint64_t handle = next_handle_++;
    pings_by_handle_[handle] = 0;
    return handle;
}

void VddDeviceCore::close_handle(std::uint64_t handle) {
    pings_by_handle_.erase(handle);
}

VddReply VddDeviceCore::io_control(std::uint64_t handle, std::uint32_t code,
                                   std::span<const std::uint8_t> input, std::size_t output_size,
                                   MonoTime now) {
    VddReply reply;
    switch (code) {
    case add_code:
        reply = add(input, output_size, now);
        break;
    case remove_code:
        reply = remove(input);
        break;
    case ping_code:
        reply = ping(handle, now);
        break;
    case watchdog_code:
        if (settings_.fail_watchdog_query || output_size < 8)
            return failure(EINVAL);
        write_u32(reply.output, settings_.watchdog_seconds);
        write_u32(reply.output, 0);
        break;
    case version_code:
        if (settings_.fail_version_query || output_size < 4)
            return failure(EINVAL);
        reply.output = {settings_.version.major, settings_.version.minor, settings_.version.patch,
                        0};
        break;
    default:
        return failure(EINVAL);
    }
    if (reply.status == 0)
        succeeded_[code] += 1;
    return reply;
}

VddReply VddDeviceCore::add(std::span<const std::uint8_t> input, std::size_t output_size,
                            MonoTime now) {
    if (input.size() < add_input_size || output_size < add_output_size)
        return failure(EINVAL);
    if (settings_.fail_add)
        return failure(EIO);
    VddMonitor monitor{
        .guid = {},
        .target_id = next_target_++,
        .width = read_u32(input, 0),
        .height = read_u32(input, 4),
        .refresh_rate = read_u32(input, 8),
        .name = text_field(input.subspan(28, 14)),
        .serial_number = text_field(input.subspan(42, 14)),
        .attach_at = now + settings_.attach_delay,
        .attached = false,
    };
    std::copy_n(input.begin() + 12, 16, monitor.guid.begin());
    // A monitor of the same GUID is replaced, as after an engine that lost its device.
    auto same = std::ranges::find(monitors_, monitor.guid, &VddMonitor::guid);
    if (same != monitors_.end()) {
        if (same->attached)
            pending_detached_.push_back(*same);
        monitors_.erase(same);
    }
    last_fed_ = now;
    VddReply reply;
    write_u32(reply.output, adapter_.low);
    write_u32(reply.output, static_cast<std::uint32_t>(adapter_.high));
    write_u32(reply.output, monitor.target_id);
    monitors_.push_back(std::move(monitor));
    return reply;
}

VddReply VddDeviceCore::remove(std::span<const std::uint8_t> input) {
    if (input.size() < 16)
        return failure(EINVAL);
    if (settings_.fail_remove)
        return failure(EIO);
    MonitorGuid guid{};
    std::copy_n(input.begin(), 16, guid.begin());
    auto found = std::ranges::find(monitors_, guid, &VddMonitor::guid);
    if (found == monitors_.end())
        return failure(ENOENT);
    if (found->attached)
        pending_detached_.push_back(*found);
    monitors_.erase(found);
    return {};
}

VddReply VddDeviceCore::ping(std::uint64_t handle, MonoTime now) {
    const std::uint64_t count = ++pings_by_handle_[handle];
    if (settings_.fail_pings_after && count > *settings_.fail_pings_after)
        return failure(EIO);
    last_fed_ = now;
    return {};
}

bool VddDeviceCore::attaches(const VddMonitor& monitor) const {
    return settings_.never_attach_size != std::pair{monitor.width, monitor.height};
}

VddChanges VddDeviceCore::advance(MonoTime now) {
    VddChanges changes;
    changes.detached = std::move(pending_detached_);
    pending_detached_.clear();
    const bool watched = settings_.watchdog_seconds > 0 && !monitors_.empty();
    if (watched && now >= last_fed_ + std::chrono::seconds(settings_.watchdog_seconds)) {
        changes.watchdog_expired = true;
        for (auto& monitor : monitors_) {
            if (monitor.attached)
                changes.detached.push_back(std::move(monitor));
        }
        monitors_.clear();
        return changes;
    }
    if (settings_.never_attach)
        return changes;
    for (auto& monitor : monitors_) {
        if (!monitor.attached && now >= monitor.attach_at && attaches(monitor)) {
            monitor.attached = true;
            changes.attached.push_back(monitor);
        }
    }
    return changes;
}

std::optional<VddDeviceCore::MonoTime> VddDeviceCore::next_deadline() const {
    std::optional<MonoTime> next;
    auto consider = [&](MonoTime when) {
        if (!next || when < *next)
            next = when;
    };
    if (!pending_detached_.empty())
        consider(MonoTime::min());
    if (settings_.watchdog_seconds > 0 && !monitors_.empty())
        consider(last_fed_ + std::chrono::seconds(settings_.watchdog_seconds));
    if (!settings_.never_attach) {
        for (const auto& monitor : monitors_) {
            if (!monitor.attached && attaches(monitor))
                consider(monitor.attach_at);
        }
    }
    return next;
}

std::uint64_t VddDeviceCore::succeeded(std::uint32_t code) const {
    auto found = succeeded_.find(code);
    return found == succeeded_.end() ? 0 : found->second;
}

} // namespace nolt::fake
