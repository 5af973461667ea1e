// Creating a display and applying a display set.
#include "core/presets.h"
#include "host/displays/manager.h"
#include "host/displays/platform.h"
#include "host/displays/platform_support.h"
#include "host/displays/rules.h"
#include "platform/os_facts.h"
#include "state/topology_store.h"

#include <fmt/format.h>

#include <vector>

namespace nolt {

namespace {

struct ResolvedSize {
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::string base_name;
};

HostError not_supported(SourceType source_type, std::string problem) {
    return HostError::unsupported(fmt::format("{} displays are not supported on this PC: {}",
                                              source_type_name(source_type), problem));
}

// A mirror takes the main monitor's size unless the request names a pixel size.
std::expected<ResolvedSize, HostError> mirror_request_size(HostState& state,
                                                           const DisplayRequest& request) {
    if (!capture_supported())
        return std::unexpected(
            not_supported(SourceType::existing, platform_support_problem(state.services, true)));
    auto monitor = main_monitor(state.services);
    if (!monitor || monitor->width <= 0)
        return std::unexpected(HostError::not_found("no display to mirror"));
    PixelSize size =
        request.pixel_size ? *request.pixel_size : mirror_size(monitor->width, monitor->height);
    return ResolvedSize{size.width, size.height, "Mirror"};
}

std::expected<ResolvedSize, HostError> requested_size(const DisplayRequest& request) {
    if (request.preset) {
        const DisplayPreset* preset = find_preset(*request.preset);
        if (preset == nullptr)
            return std::unexpected(
                HostError::bad_request(fmt::format("unknown preset {}", *request.preset)));
        return ResolvedSize{preset->width, preset->height, std::string(preset->name)};
    }
    if (request.pixel_size)
        return ResolvedSize{request.pixel_size->width, request.pixel_size->height, "Display"};
    return std::unexpected(HostError::bad_request("preset or pixelSize is required"));
}

std::expected<ResolvedSize, HostError> resolve_size(HostState& state,
                                                    const DisplayRequest& request) {
    switch (request.source_type) {
    case SourceType::virtual_display:
        if (!virtual_display_supported(state.services))
            return std::unexpected(not_supported(SourceType::virtual_display,
                                                 platform_support_problem(state.services, false)));
        return requested_size(request);
    case SourceType::existing:
        return mirror_request_size(state, request);
    case SourceType::test:
        return requested_size(request);
    }
    return requested_size(request);
}

// The serial is used up here, before the driver is asked, and never given back.
std::uint32_t take_serial(TopologyStore& store) {
    const std::uint32_t serial = store.topology.next_serial;
    store.topology.next_serial = serial + 1; // wraps
    save_topology(store.topology_path, store.topology);
    return serial;
}

// Storing a display replaces one with the same id, so a new id must not be in use (eight
// random hexadecimal digits rarely, but can, repeat).
std::string unused_display_id(const TopologyStore& store, SourceType source_type) {
    for (;;) {
        std::string id = new_display_id(source_type);
        if (!find_display(store, id))
            return id;
    }
}

struct Candidate {
    StoredDisplay display;
    bool taken = false;
};

struct WantedSlot {
    const DisplayPreset* preset = nullptr;
    std::string_view slot;
    bool satisfied = false;
};

// First pass: same size and same slot name; second pass: same size, whatever the slot.
void match_slots(std::vector<WantedSlot>& wanted, std::vector<Candidate>& candidates,
                 bool same_slot_only) {
    for (auto& slot : wanted) {
        if (slot.satisfied)
            continue;
        for (auto& candidate : candidates) {
            const StoredDisplay& display = candidate.display;
            if (candidate.taken || display.width != slot.preset->width ||
                display.height != slot.preset->height)
                continue;
            if (same_slot_only && display.layout_slot != slot.slot)
                continue;
            candidate.taken = true;
            slot.satisfied = true;
            break;
        }
    }
}

} // namespace

std::expected<void, HostError> create_display_locked(HostState& state, unsigned max_displays,
                                                     const DisplayRequest& request) {
    TopologyStore& store = state.topology;
    if (store.topology.displays.size() >= max_displays)
        return std::unexpected(
            HostError::limit_reached(fmt::format("display limit ({}) reached", max_displays)));

    auto size = resolve_size(state, request);
    if (!size)
        return std::unexpected(size.error());
    const std::int64_t refresh_rate = request.refresh_rate.value_or(default_refresh_rate);
    if (auto valid = check_display_mode(size->width, size->height, refresh_rate); !valid)
        return std::unexpected(valid.error());

    const std::uint32_t serial = take_serial(store);
    StoredDisplay display{
        .display_id = unused_display_id(store, request.source_type),
        .name = display_name(request.name, request.source_type, size->base_name, serial),
        .source_type = request.source_type,
        .width = size->width,
        .height = size->height,
        .fps = refresh_rate,
        .layout_slot = request.layout_slot,
        .serial = serial,
    };
    if (display.source_type == SourceType::virtual_display) {
        if (auto added = state.services.virtual_displays->add_virtual_display(display); !added)
            return std::unexpected(added.error());
    }
    store_display(store, std::move(display));
    broadcast_displays(state);
    return {};
}

std::expected<void, HostError> apply_profile_locked(HostState& state, unsigned max_displays,
                                                    std::string_view profile_key,
                                                    SourceType source_type) {
    const DisplayProfile* profile = find_profile(profile_key);
    if (profile == nullptr)
        return std::unexpected(
            HostError::bad_request(fmt::format("unknown profile {}", profile_key)));

    std::vector<Candidate> candidates;
    for (const auto& display : state.topology.topology.displays) {
        if (display.source_type == source_type)
            candidates.push_back({display});
    }
    std::vector<WantedSlot> wanted;
    for (const auto& slot : profile->slots)
        wanted.push_back({find_preset(slot.preset), slot.slot});
    match_slots(wanted, candidates, true);
    match_slots(wanted, candidates, false);

    std::vector<const WantedSlot*> to_create;
    for (const auto& slot : wanted) {
        if (!slot.satisfied)
            to_create.push_back(&slot);
    }
    const std::size_t listed = state.topology.topology.displays.size();
    if (to_create.size() + listed > max_displays)
        return std::unexpected(HostError::limit_reached(fmt::format(
            "profile needs {} more displays; limit is {}", to_create.size(), max_displays)));
    if (to_create.empty()) {
        broadcast_displays(state);
        return {};
    }
    for (const WantedSlot* slot : to_create) {
        DisplayRequest request{
            .preset = std::string(slot->preset->key),
            .source_type = source_type,
            .layout_slot = std::string(slot->slot),
        };
        if (auto created = create_display_locked(state, max_displays, request); !created)
            return created;
    }
    return {};
}

} // namespace nolt
