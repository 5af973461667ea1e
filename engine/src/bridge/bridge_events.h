#pragma once
// The lines the engine writes to the desktop program: one compact JSON object per line,
// members in sorted key order.

#include "core/error.h"
#include "host/host.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace nolt {

// The platform text the snapshot carries for the desktop program.
inline constexpr std::string_view bridge_platform_text = "windows";

// The compact text of one line, without its line feed.
std::string json_line(const nlohmann::json& value);

// One line with one write under the standard-output lock; write errors are ignored.
void write_json_line(const nlohmann::json& value);

nlohmann::json ready_event(std::string_view host_id, std::string_view host_name,
                           std::uint16_t port);
// "error" only when the command failed; `id` as the command carried it (null when absent).
nlohmann::json result_event(const nlohmann::json& id,
                            const std::expected<void, std::string>& outcome);
nlohmann::json fatal_event(std::string_view error);

// Builds the state snapshot and writes the "state" line.
void emit_state(Host& host);
void emit_fatal(std::string_view error);

} // namespace nolt
