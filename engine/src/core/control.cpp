#include "core/control.h"

#include "core/json/json_record.h"

namespace nolt {

using json::JsonReader;
using json::Read;
using json::RecordField;
using json::RecordSpec;
using json::store;
using json::store_optional;

namespace {

constexpr RecordField control_fields[] = {
    {"type"},        {"id"},        {"capabilities"},     {"displayId"}, {"preset"},
    {"profile"},     {"pixelSize"}, {"refreshTargetFps"}, {"name"},      {"sourceType"},
    {"layoutSlot"},  {"confirm"},   {"streamId"},         {"codec"},     {"maxFps"},
    {"bitrateKbps"}, {"scale"},     {"paused"},           {"layout"},    {"show"},
    {"arrangement"}, {"t0"},
};
constexpr RecordSpec control_spec{"struct Control", control_fields, 0};

constexpr RecordField capabilities_fields[] = {{"maxPixelRate"}};
constexpr RecordSpec capabilities_spec{"struct Capabilities", capabilities_fields, 0};

constexpr RecordField pixel_size_fields[] = {{"width", true}, {"height", true}};
constexpr RecordSpec pixel_size_spec{"struct PixelSize", pixel_size_fields, 2};

constexpr RecordField arrangement_item_fields[] = {
    {"displayId", true}, {"x", true}, {"y", true}, {"w", true}, {"h", true}};
constexpr RecordSpec arrangement_item_spec{"struct ArrangementItem", arrangement_item_fields, 5};

Read<Capabilities> read_capabilities(JsonReader& reader) {
    Capabilities capabilities;
    auto read = json::read_record(reader, capabilities_spec, [&](std::size_t) {
        return store_optional(capabilities.max_pixel_rate, reader,
                              [&] { return reader.read_i64(); });
    });
    if (!read)
        return std::unexpected(read.error());
    return capabilities;
}

Read<PixelSize> read_pixel_size(JsonReader& reader) {
    PixelSize size;
    auto read = json::read_record(reader, pixel_size_spec, [&](std::size_t field) {
        return store(field == 0 ? size.width : size.height, reader.read_i64());
    });
    if (!read)
        return std::unexpected(read.error());
    return size;
}

Read<ArrangementItem> read_arrangement_item(JsonReader& reader) {
    ArrangementItem item;
    auto read =
        json::read_record(reader, arrangement_item_spec, [&](std::size_t field) -> Read<void> {
            switch (field) {
            case 0:
                return store(item.display_id, reader.read_string());
            case 1:
                return store(item.x, reader.read_f64());
            case 2:
                return store(item.y, reader.read_f64());
            case 3:
                return store(item.w, reader.read_f64());
            default:
                return store(item.h, reader.read_f64());
            }
        });
    if (!read)
        return std::unexpected(read.error());
    return item;
}

Read<std::vector<ArrangementItem>> read_arrangement(JsonReader& reader) {
    std::vector<ArrangementItem> items;
    auto read = json::read_list(reader, [&]() -> Read<void> {
        auto item = read_arrangement_item(reader);
        if (!item)
            return std::unexpected(item.error());
        items.push_back(std::move(*item));
        return {};
    });
    if (!read)
        return std::unexpected(read.error());
    return items;
}

Read<void> read_control_field(JsonReader& reader, Control& control, std::size_t field) {
    auto text = [&] { return reader.read_string(); };
    auto integer = [&] { return reader.read_i64(); };
    auto boolean = [&] { return reader.read_bool(); };
    switch (field) {
    case 0:
        return store(control.type, reader.read_string()); // null is refused here
    case 1:
        return store_optional(control.id, reader, integer);
    case 2:
        return store_optional(control.capabilities, reader,
                              [&] { return read_capabilities(reader); });
    case 3:
        return store_optional(control.display_id, reader, text);
    case 4:
        return store_optional(control.preset, reader, text);
    case 5:
        return store_optional(control.profile, reader, text);
    case 6:
        return store_optional(control.pixel_size, reader, [&] { return read_pixel_size(reader); });
    case 7:
        return store_optional(control.refresh_target_fps, reader, integer);
    case 8:
        return store_optional(control.name, reader, text);
    case 9:
        return store_optional(control.source_type, reader, text);
    case 10:
        return store_optional(control.layout_slot, reader, text);
    case 11:
        return store_optional(control.confirm, reader, boolean);
    case 12:
        return store_optional(control.stream_id, reader, integer);
    case 13:
        return store_optional(control.codec, reader, text);
    case 14:
        return store_optional(control.max_fps, reader, integer);
    case 15:
        return store_optional(control.bitrate_kbps, reader, integer);
    case 16:
        return store_optional(control.scale, reader, [&] { return reader.read_f64(); });
    case 17:
        return store_optional(control.paused, reader, boolean);
    case 18:
        return store_optional(control.layout, reader, [&] { return reader.read_value(); });
    case 19:
        return store_optional(control.show, reader, boolean);
    case 20:
        return store_optional(control.arrangement, reader,
                              [&] { return read_arrangement(reader); });
    default:
        return store_optional(control.t0, reader, integer);
    }
}

Read<Control> read_control(JsonReader& reader) {
    Control control;
    auto read = json::read_record(reader, control_spec, [&](std::size_t field) {
        return read_control_field(reader, control, field);
    });
    if (!read)
        return std::unexpected(read.error());
    return control;
}

} // namespace

std::expected<Control, json::JsonError> parse_control(std::string_view payload) {
    return json::read_document<Control>(payload, read_control);
}

nlohmann::json pixel_size_to_json(const PixelSize& size) {
    return nlohmann::json{{"width", size.width}, {"height", size.height}};
}

} // namespace nolt
