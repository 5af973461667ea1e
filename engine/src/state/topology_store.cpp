#include "state/topology_store.h"

#include "core/json/json_reader.h"
#include "core/json/json_writer.h"
#include "state/file_io.h"
#include "state/json_files.h"

#include <algorithm>

namespace nolt {

namespace {

namespace fs = std::filesystem;

TopologyFile load_topology_file(const fs::path& path) {
    auto content = state::read_whole_file(path);
    if (!content) {
        if (!content.error().missing)
            state::set_aside_unloadable(path, content.error().message);
        return {};
    }
    auto topology = parse_topology(*content);
    if (!topology) {
        state::set_aside_unloadable(path, topology.error().text());
        return {};
    }
    return std::move(*topology);
}

Layouts load_layouts(const fs::path& path) {
    auto content = state::read_whole_file(path);
    if (!content)
        return {};
    json::JsonReader reader(*content);
    auto kind = reader.peek_kind();
    if (!kind || *kind != json::ValueKind::object)
        return {};
    auto value = reader.read_value();
    if (!value || !reader.finish())
        return {};
    Layouts layouts;
    for (auto& [name, layout] : value->items())
        layouts[name] = std::move(layout);
    return layouts;
}

std::string write_layouts(const Layouts& layouts) {
    nlohmann::json object = nlohmann::json::object();
    for (const auto& [name, layout] : layouts)
        object[name] = layout;
    return json::write_pretty(object);
}

} // namespace

TopologyStore load_topology(const fs::path& state_dir) {
    TopologyStore store;
    store.topology_path = state_dir / "topology.json";
    store.layouts_path = state_dir / "layouts.json";
    store.topology = load_topology_file(store.topology_path);
    store.layouts = load_layouts(store.layouts_path);
    return store;
}

void save_topology(const fs::path& path, const TopologyFile& topology) {
    state::save_json_file(path, write_topology(topology));
}

void save_layouts(const fs::path& path, const Layouts& layouts) {
    state::save_json_file(path, write_layouts(layouts));
}

void store_display(TopologyStore& store, StoredDisplay display) {
    auto& displays = store.topology.displays;
    auto same_id = std::ranges::find(displays, display.display_id, &StoredDisplay::display_id);
    if (same_id != displays.end()) {
        *same_id = std::move(display);
    } else {
        displays.push_back(std::move(display));
    }
    save_topology(store.topology_path, store.topology);
}

std::optional<StoredDisplay> find_display(const TopologyStore& store, std::string_view display_id) {
    const auto& displays = store.topology.displays;
    auto found = std::ranges::find(displays, display_id, &StoredDisplay::display_id);
    if (found == displays.end())
        return std::nullopt;
    return *found;
}

std::vector<std::string> layout_names(const TopologyStore& store) {
    std::vector<std::string> names;
    names.reserve(store.layouts.size());
    for (const auto& entry : store.layouts)
        names.push_back(entry.first);
    return names;
}

std::optional<nlohmann::json> find_layout(const TopologyStore& store, std::string_view name) {
    auto found = store.layouts.find(std::string(name));
    if (found == store.layouts.end())
        return std::nullopt;
    return found->second;
}

} // namespace nolt
