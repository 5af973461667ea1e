#include "bridge/bridge_events.h"

#include "app/standard_output.h"
#include "core/json/json_writer.h"
#include "host/snapshot.h"

namespace nolt {

std::string json_line(const nlohmann::json& value) {
    return json::write_compact(value);
}

void write_json_line(const nlohmann::json& value) {
    write_stdout(json_line(value) + "\n");
}

nlohmann::json ready_event(std::string_view host_id, std::string_view host_name,
                           std::uint16_t port) {
    return {{"event", "ready"}, {"hostId", host_id}, {"hostName", host_name}, {"port", port}};
}

nlohmann::json result_event(const nlohmann::json& id,
                            const std::expected<void, std::string>& outcome) {
    nlohmann::json event = {{"event", "result"}, {"id", id}, {"ok", outcome.has_value()}};
    if (!outcome)
        event["error"] = outcome.error();
    return event;
}

nlohmann::json fatal_event(std::string_view error) {
    return {{"error", error}, {"event", "fatal"}};
}

void emit_state(Host& host) {
    write_json_line({{"event", "state"}, {"state", state_snapshot(host, bridge_platform_text)}});
}

void emit_fatal(std::string_view error) {
    write_json_line(fatal_event(error));
}

} // namespace nolt
