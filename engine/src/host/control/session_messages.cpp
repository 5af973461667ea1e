#include "host/control/session_messages.h"

#include "core/json/json_writer.h"
#include "host/connections/client_session.h"

#include <algorithm>

namespace nolt {

namespace {

constexpr std::uint8_t control_record_type = 16;

} // namespace

void send_json(ClientSession& session, const nlohmann::json& value) {
    if (!session.ready.load())
        return;
    std::string text = json::write_compact(value);
    queue_record(session, control_record_type, crypto::Bytes(text.begin(), text.end()));
}

void send_reply(ClientSession& session, std::optional<std::int64_t> request_id,
                nlohmann::json value) {
    if (request_id)
        value["replyTo"] = *request_id;
    send_json(session, value);
}

nlohmann::json error_message(const HostError& error) {
    return {{"type", "ERROR"}, {"code", error_code_name(error.code)}, {"message", error.message}};
}

void send_error(ClientSession& session, std::optional<std::int64_t> request_id,
                const HostError& error) {
    send_reply(session, request_id, error_message(error));
}

std::vector<std::shared_ptr<ClientSession>> ready_sessions(const HostState& state) {
    std::vector<std::shared_ptr<ClientSession>> ready;
    for (const auto& [number, session] : state.sessions) {
        if (session->ready.load())
            ready.push_back(session);
    }
    std::ranges::sort(ready, {}, [](const auto& session) { return session->connection_number; });
    return ready;
}

bool any_session_ready(const HostState& state) {
    return std::ranges::any_of(state.sessions,
                               [](const auto& entry) { return entry.second->ready.load(); });
}

void send_to_ready_sessions(const HostState& state, const nlohmann::json& value) {
    for (const auto& session : ready_sessions(state))
        send_json(*session, value);
}

std::shared_ptr<ClientSession> find_session(const HostState& state,
                                            std::uint64_t connection_number) {
    auto found = state.sessions.find(connection_number);
    return found != state.sessions.end() ? found->second : nullptr;
}

} // namespace nolt
