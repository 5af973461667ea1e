/*
 * Registers the three engine commands. engine_send stamps the command with the next id and writes
 * it as one line to the engine. engine_state reports the last state and last error. engine_restart
 * is posted to the lifecycle worker and answers from within that task once the supervisor's
 * restart returns.
 */
#include "commands/engine_commands.h"

#include "core/json/json_writer.h"
#include "core/json/utf8.h"

namespace noltbox {

std::string bridge_command_line(const nlohmann::json& command) {
    return nolt::json::write_compact(command) + "\n";
}

std::expected<std::uint64_t, std::string> engine_send(EngineState& engine, nlohmann::json command) {
    // The id is taken before the object check, so a rejected command still uses up a number. For
    // example, the first call gets 1 and the next call gets 2, even if the first was rejected.
    const std::uint64_t id = ++engine.next_id;
    if (!command.is_object())
        return std::unexpected("command must be an object");
    // Any "id" the page put in the command is overwritten, so ids always follow the shell's
    // counter.
    command["id"] = id;
    // Each command is a single line ending in "\n".
    const std::string line = bridge_command_line(command);
    // The engine ends on input that is not UTF-8; the writer repairs text, but say so plainly
    // should anything slip through.
    if (!nolt::json::is_valid_utf8(line))
        return std::unexpected("command holds text that is not valid UTF-8");
    if (auto written = write_to_engine(engine, line); !written)
        return std::unexpected(written.error());
    return id;
}

nlohmann::json engine_state(EngineState& engine) {
    const auto state = engine.last_state.copy();
    const auto error = engine.last_error.copy();
    // A missing last error or last state becomes null, so both keys are always present.
    return nlohmann::json{{"error", error ? nlohmann::json(*error) : nlohmann::json(nullptr)},
                          {"state", state ? *state : nlohmann::json(nullptr)}};
}

void register_engine_commands(CommandRouter& router, EngineState& engine,
                              EngineSupervisor& supervisor, SerialWorker& lifecycle) {
    router.add("engine_send",
               [&engine](const CommandContext&, const nlohmann::json& args) -> CommandResult {
                   auto command = required_argument(args, "engine_send", "command");
                   if (!command)
                       return std::unexpected(command.error());
                   auto id = engine_send(engine, std::move(*command));
                   if (!id)
                       return std::unexpected(id.error());
                   return nlohmann::json(*id);
               });
    router.add("engine_state",
               [&engine](const CommandContext&, const nlohmann::json&) -> CommandResult {
                   return engine_state(engine);
               });
    router.add_async(
        "engine_restart",
        [&supervisor, &lifecycle](const CommandContext&, const nlohmann::json&, ReplyFn reply) {
            // The reply is moved into the task and called inside it. The supervisor is captured by
            // reference, so it must outlive every queued restart.
            lifecycle.post([&supervisor, reply = std::move(reply)] {
                auto restarted = supervisor.engine_restart();
                if (!restarted)
                    reply(std::unexpected(restarted.error()));
                else
                    reply(nlohmann::json(nullptr));
            });
        });
}

} // namespace noltbox
