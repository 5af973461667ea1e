// Saved layouts: list, save, restore.
#include "host/control/context.h"
#include "host/control/session_messages.h"
#include "state/topology_store.h"

#include <cstddef>
#include <string_view>

namespace nolt {

namespace {

constexpr std::size_t max_layout_name_length = 128; // Unicode scalar values

// Control texts are valid UTF-8: every byte that is not a continuation byte starts a scalar.
std::size_t scalar_count(std::string_view text) {
    std::size_t count = 0;
    for (unsigned char byte : text) {
        if ((byte & 0xC0) != 0x80)
            ++count;
    }
    return count;
}

} // namespace

ControlResult handle_list_layouts(ControlContext& context) {
    send_reply(context.session, context.control.id,
               {{"type", "LAYOUTS"}, {"names", layout_names(context.state.topology)}});
    return {};
}

ControlResult handle_save_layout(ControlContext& context) {
    const Control& control = context.control;
    const bool name_ok = control.name && !control.name->empty() &&
                         scalar_count(*control.name) <= max_layout_name_length;
    if (!name_ok || !control.layout)
        return std::unexpected(HostError::bad_request("name and layout are required"));
    TopologyStore& store = context.state.topology;
    store.layouts[*control.name] = *control.layout;
    // A failure to write is logged by the store and does not change the reply.
    save_layouts(store.layouts_path, store.layouts);
    send_reply(context.session, control.id, {{"type", "OK"}});
    return {};
}

ControlResult handle_restore_layout(ControlContext& context) {
    const Control& control = context.control;
    if (!control.name)
        return std::unexpected(HostError::bad_request("name is required"));
    auto layout = find_layout(context.state.topology, *control.name);
    send_reply(context.session, control.id,
               {{"type", "LAYOUT"},
                {"name", *control.name},
                {"layout", layout ? std::move(*layout) : nlohmann::json(nullptr)}});
    return {};
}

} // namespace nolt
