#pragma once
// The engine's display list with its next serial ("topology.json") and the layouts that
// headsets saved ("layouts.json").

#include "core/records.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nolt {

// Layout name -> the layout as a headset sent it; ordered by name in byte order.
using Layouts = std::map<std::string, nlohmann::json>;

struct TopologyStore {
    std::filesystem::path topology_path;
    std::filesystem::path layouts_path;
    TopologyFile topology;
    Layouts layouts;
};

// Never fails: missing or bad files give an empty list (next serial 1) and no layouts; an
// unreadable "topology.json" is set aside first.
TopologyStore load_topology(const std::filesystem::path& state_dir);

// Failures are logged only.
void save_topology(const std::filesystem::path& path, const TopologyFile& topology);
void save_layouts(const std::filesystem::path& path, const Layouts& layouts);

// Replaces the display with the same id in place, or appends it; then saves.
void store_display(TopologyStore& store, StoredDisplay display);

std::optional<StoredDisplay> find_display(const TopologyStore& store, std::string_view display_id);

std::vector<std::string> layout_names(const TopologyStore& store);
std::optional<nlohmann::json> find_layout(const TopologyStore& store, std::string_view name);

} // namespace nolt
