#pragma once
// Control messages to headset sessions: replies, errors and messages to every ready session.
// Messages are compact JSON with sorted keys, sent as control records.

#include "core/error.h"
#include "host/state.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace nolt {

class ClientSession;

// Queues the message when the session is ready; drops it otherwise.
void send_json(ClientSession& session, const nlohmann::json& value);
// Adds "replyTo" when the request had an id, then sends.
void send_reply(ClientSession& session, std::optional<std::int64_t> request_id,
                nlohmann::json value);
// {"code", "message", "type": "ERROR"} as a reply.
void send_error(ClientSession& session, std::optional<std::int64_t> request_id,
                const HostError& error);

nlohmann::json error_message(const HostError& error);

// The ready sessions, smallest connection number first. Host lock held.
std::vector<std::shared_ptr<ClientSession>> ready_sessions(const HostState& state);
bool any_session_ready(const HostState& state);
// Sends to every ready session. Host lock held.
void send_to_ready_sessions(const HostState& state, const nlohmann::json& value);

// The registered session with this connection number, if any. Host lock held.
std::shared_ptr<ClientSession> find_session(const HostState& state,
                                            std::uint64_t connection_number);

} // namespace nolt
