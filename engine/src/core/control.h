#pragma once
// The control message record: every JSON control message a headset sends is read into one
// Control, the union of the fields of all message types. The handler dispatches on `type` and
// reads only the fields of that type. Reading is strict (see core/json); a message that breaks a
// rule is refused whole.

#include "core/json/json_error.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nolt {

struct Capabilities {
    std::optional<std::int64_t> max_pixel_rate; // pixels per second
};

struct PixelSize {
    std::int64_t width = 0;
    std::int64_t height = 0;
};

// One display placed in the headset's arrangement plane (centre, growing right and up).
struct ArrangementItem {
    std::string display_id;
    double x = 0.0;
    double y = 0.0;
    double w = 0.0;
    double h = 0.0;
};

// Fields in wire order; the order is also that of the array form.
struct Control {
    std::string type; // empty when the message has none
    std::optional<std::int64_t> id;
    std::optional<Capabilities> capabilities;
    std::optional<std::string> display_id;
    std::optional<std::string> preset;
    std::optional<std::string> profile;
    std::optional<PixelSize> pixel_size;
    std::optional<std::int64_t> refresh_target_fps;
    std::optional<std::string> name;
    std::optional<std::string> source_type;
    std::optional<std::string> layout_slot;
    std::optional<bool> confirm;
    std::optional<std::int64_t> stream_id;
    std::optional<std::string> codec;
    std::optional<std::int64_t> max_fps;
    std::optional<std::int64_t> bitrate_kbps;
    std::optional<double> scale;
    std::optional<bool> paused;
    std::optional<nlohmann::json> layout; // never null: null reads as absent
    std::optional<bool> show;
    std::optional<std::vector<ArrangementItem>> arrangement;
    std::optional<std::int64_t> t0;
};

// Reads one control record's payload (the bytes after the record type).
std::expected<Control, json::JsonError> parse_control(std::string_view payload);

// {"height": h, "width": w} as a generic object (so written height first).
nlohmann::json pixel_size_to_json(const PixelSize& size);

} // namespace nolt
