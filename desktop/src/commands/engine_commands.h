#pragma once
// The page's three engine commands: engine_send, engine_state and engine_restart.

#include "commands/command_router.h"
#include "engine/engine_state.h"
#include "engine/supervisor.h"
#include "sync/serial_worker.h"

#include <cstdint>
#include <expected>
#include <string>

namespace noltbox {

// Gives the command the next id and hands its line to the engine's input without waiting; the
// id, or "command must be an object", "engine_not_running" or the failed write's text.
std::expected<std::uint64_t, std::string> engine_send(EngineState& engine, nlohmann::json command);

// {"error": last error or null, "state": last state or null}.
nlohmann::json engine_state(EngineState& engine);

// The bridge command line: compact JSON, members in sorted key order, then "\n".
std::string bridge_command_line(const nlohmann::json& command);

// "engine_restart" waits on the engine's lifecycle (the old engine's stop, or a whole update
// installation that holds it): it runs on `lifecycle` and answers when done.
void register_engine_commands(CommandRouter& router, EngineState& engine,
                              EngineSupervisor& supervisor, SerialWorker& lifecycle);

} // namespace noltbox
